// The list directory a run works in, and what comes with it: the run's
// picture of its entries, the state of its work file, the clock and the
// streams of the run's own messages. One object stands for one directory
// for the life of a run; the command layer owns it and hands it to every
// operation, so nothing below keeps state of its own between calls.
//
// The files themselves are reached through the primitives below, which a
// real directory (RealDirectory) carries out with system calls on the
// current directory, and which another directory, kept in memory, may
// carry out without the kernel (the fuzz targets do). Above the platform
// layer nothing calls them: the readers, the writers and the crash-safe
// file changes of this layer do.
//
// A directory may hold many thousands of lists, and a case-blind match that
// finds nothing has to look at every entry. So the directory is listed
// once, when a lookup first needs it, and names are resolved against that
// picture from then on; the run's own creations, renames and removals (all
// made through this layer) keep it true.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/directory_picture.h"
#include "platform/file_name.h"

namespace quorimal {

// What an open file is.
struct FileStatus {
  std::uint64_t size = 0;
  bool regular = false;
  bool directory = false;
  unsigned mode = 0;  // the permission bits
  unsigned uid = 0;
  unsigned gid = 0;
  std::uint64_t links = 0;
};

class Directory {
 public:
  virtual ~Directory() = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  const Console& console() const { return console_; }
  // The time now, for the log's stamps and the confirmation numbers.
  virtual std::time_t now() const = 0;

  // Finds the entry that `name` stands for. An exact match wins; otherwise
  // the case-blind matches are ordered by bytes and the first is taken (so
  // the all-capitals spelling, when present, is preferred). With no match,
  // the name is returned as spelled, for creating the file. Empty for a
  // name that is not usable (usable_file_name).
  std::optional<ResolvedName> resolve(std::string_view name);

  // Every entry, of every kind, except "." and "..", in byte order: the
  // run's picture of the directory (listed now if it has not been), copied,
  // so that a walk over it may change the directory. Empty when the
  // directory cannot be listed; then `read_error`, when given, receives the
  // errno of a listing that failed part way (0 when the directory could not
  // be opened, as one the run may search but not read).
  std::optional<std::vector<std::string>> entries(int* read_error = nullptr);

  // The run made (a regular file) or removed the entry `name`; a rename is
  // both.
  void note_made(std::string_view name);
  void note_removed(std::string_view name);

  // Forces what was created, renamed or removed onto the disk. Where that
  // fails (a directory the run may write but not read, mode 0333, cannot be
  // opened to be synced), a warning goes to the error stream, once a run.
  void sync();

  // Whether the run has made the work file here, and nothing has failed
  // since: the directory is writable and holds no stale work file that
  // cannot be removed. Runs take turns, so only the run itself changes that
  // (see replace_would_start).
  bool work_file_made() const { return work_file_made_; }
  void note_work_file(bool made) { work_file_made_ = made; }

  // The size of the buffer a reader or writer of this directory's files
  // takes when it asks for `wanted` bytes. A real directory gives what is
  // asked: large reads save system calls. One in memory may give less.
  virtual std::size_t buffer_size(std::size_t wanted) const { return wanted; }

  // The buffers of the readers and writers of this directory's files. A
  // file that is closed gives its buffer back, and the next file opened
  // takes it: a run opens a file or two for every command, and makes a few
  // buffers in all. take_buffer makes a new one of `size` bytes when none
  // of that size is spare.
  std::unique_ptr<char[]> take_buffer(std::size_t size);
  void give_back_buffer(std::unique_ptr<char[]> buffer, std::size_t size);

  // --- The primitives. Each acts as the system call it is named after, on
  // an entry of this directory or a file opened here: a failure returns -1
  // (or false) with errno set.

  // Opens `name` (see open_regular_file): never through a symbolic link,
  // only a regular file with a single link; a file made here is given to
  // the directory's owner where the process may. Returns a descriptor.
  virtual int open_file(const char* name, int flags, unsigned mode = 0) = 0;
  // Opens for reading a file that the listing showed as a regular file,
  // without asking the kernel about it again (never through a symbolic
  // link): a search over thousands of lists saves a call per list. Should
  // the entry have been replaced since, the caller finds out with
  // stat_file before it discloses anything of what it read.
  virtual int open_listed_file(const char* name) = 0;
  virtual ssize_t read(int fd, void* data, std::size_t size) = 0;
  virtual ssize_t pread(int fd, void* data, std::size_t size, std::uint64_t offset) = 0;
  // Writes all of it, retrying short and interrupted writes.
  virtual bool write_all(int fd, const char* data, std::size_t size) = 0;
  virtual bool stat_file(int fd, FileStatus& status) = 0;
  virtual bool sync_file(int fd) = 0;
  virtual bool truncate_file(int fd, std::uint64_t size) = 0;
  // Gives the file these permission bits and, where the process may, this
  // owner and group.
  virtual void set_owner(int fd, unsigned mode, unsigned uid, unsigned gid) = 0;
  // Copies up to `size` bytes of `from` at `offset` (moved on) to the end
  // of what was written to `to`, inside the kernel: copy_file_range. EXDEV,
  // ENOSYS, EINVAL or EOPNOTSUPP: not between these files.
  virtual ssize_t copy_range(int from, std::uint64_t& offset, int to, std::size_t size) = 0;
  // Starts writing a stretch of the file back to the disk (a hint).
  virtual void write_back(int fd, std::uint64_t offset, std::uint64_t size) = 0;
  virtual bool close_file(int fd) = 0;
  // Closes every descriptor from `first` to `last`, which this directory
  // opened and nothing uses any more.
  virtual void close_files(int first, int last) = 0;

  // What the entry `name` itself is, never following a link (lstat).
  virtual bool stat_entry(const char* name, FileStatus& status) = 0;
  // Lists every entry, except "." and "..". False when the directory cannot
  // be opened (`read_error` 0) or the listing failed part way (its errno).
  virtual bool list(std::vector<DirectoryPicture::Entry>& entries, int& read_error) = 0;
  virtual bool unlink(const char* name) = 0;
  virtual bool rename(const char* from, const char* to) = 0;
  virtual bool link(const char* from, const char* to) = 0;
  // Forces the entries onto the disk (fsync of the directory).
  virtual bool sync_entries() = 0;
  // Whether the file system and the process's file-size limit leave room
  // for a file of `size` bytes, with a margin for the file system's own
  // bookkeeping.
  virtual bool has_room_for(std::uint64_t size) = 0;
  // Whether a file owned by `uid` belongs to this directory: the run's own
  // user, or the directory's owner.
  virtual bool owned_here(unsigned uid) = 0;
  // Takes the run's lock on the directory (RunLock), held until this object
  // goes. Returns 0, or the errno; `failed_on` then names what could not be
  // locked.
  virtual int lock(const char*& failed_on) = 0;

 protected:
  explicit Directory(Console console) : console_(console) {}

 private:
  // Lists the directory into the picture.
  void load();

  Console console_;
  DirectoryPicture picture_;
  bool loaded_ = false;
  bool readable_ = false;
  int read_error_ = 0;
  bool work_file_made_ = false;
  bool sync_failure_told_ = false;
  struct SpareBuffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  std::vector<SpareBuffer> spare_buffers_;  // a few at most
};

}  // namespace quorimal
