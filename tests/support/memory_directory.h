// A list directory kept in memory, for harnesses that answer many requests
// in one process (the fuzz targets): every primitive of Directory is carried
// out on a map of names to contents, with the kernel's answers where a real
// directory would give them (ENOENT, EEXIST, EISDIR, EMLINK for a file with
// a second link), and no system call. Readers and writers get buffers of
// 512 bytes at most, whatever they ask for: what a run does never depends on
// the size of its buffers. Descriptors are numbers of its own,
// the lowest free one first, as the kernel hands them out. The clock stands
// still at the time it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"

namespace quorimal_test {

class MemoryDirectory : public quorimal::Directory {
 public:
  explicit MemoryDirectory(quorimal::Console console, std::time_t now = 820454400);

  // Puts a regular file (mode 0644) or a directory in place, as an
  // operator would, beside the run.
  void put_file(const std::string& name, std::string_view content);
  void put_directory(const std::string& name);
  // What the regular file `name` holds; empty when there is none.
  std::string content(const std::string& name) const;
  bool has(const std::string& name) const { return find(name) != entries_.end(); }
  // Every entry, in byte order.
  std::vector<std::string> names() const;
  // Calls `visit` with the name of every entry, in byte order.
  template <typename Visit>
  void for_each_name(Visit&& visit) const {
    for (const Entry& entry : entries_) visit(std::string_view(entry.name));
  }
  // How many files are open.
  std::size_t open_count() const;

  std::time_t now() const override { return now_; }
  // Readers and writers get small buffers: no large allocation for every
  // file a run opens, and a line longer than a buffer (and a file that
  // takes several reads) is reached with an input of a few hundred bytes.
  std::size_t buffer_size(std::size_t wanted) const override {
    return wanted < kBufferSize ? wanted : kBufferSize;
  }

  int open_file(const char* name, int flags, unsigned mode = 0) override;
  int open_listed_file(const char* name) override;
  ssize_t read(int fd, void* data, std::size_t size) override;
  ssize_t pread(int fd, void* data, std::size_t size, std::uint64_t offset) override;
  bool write_all(int fd, const char* data, std::size_t size) override;
  bool stat_file(int fd, quorimal::FileStatus& status) override;
  bool sync_file(int fd) override;
  bool truncate_file(int fd, std::uint64_t size) override;
  void set_owner(int fd, unsigned mode, unsigned uid, unsigned gid) override;
  ssize_t copy_range(int from, std::uint64_t& offset, int to, std::size_t size) override;
  void write_back(int, std::uint64_t, std::uint64_t) override {}
  bool close_file(int fd) override;
  void close_files(int first, int last) override;

  bool stat_entry(const char* name, quorimal::FileStatus& status) override;
  bool list(std::vector<quorimal::DirectoryPicture::Entry>& entries, int& read_error) override;
  bool unlink(const char* name) override;
  bool rename(const char* from, const char* to) override;
  bool link(const char* from, const char* to) override;
  bool sync_entries() override { return true; }
  bool has_room_for(std::uint64_t) override { return true; }
  bool owned_here(unsigned) override { return true; }
  int lock(const char*&) override { return 0; }

 private:
  // A file stays in files_ until the directory goes, named by no entry
  // once its last link is gone; entries and open files refer to it by its
  // place there, as two links of one file share one place.
  struct File {
    std::string data;
    bool directory = false;
    unsigned mode = 0644;
    unsigned links = 1;
  };
  struct Entry {
    std::string name;
    std::size_t file;
  };
  struct Open {
    std::size_t file = 0;
    std::uint64_t offset = 0;
    bool append = false;
    bool in_use = false;
  };
  using Entries = std::vector<Entry>;
  static constexpr int kFirstDescriptor = 3;
  static constexpr std::size_t kBufferSize = 512;

  // Where the entry `name` is or would go in entries_.
  Entries::const_iterator position(std::string_view name) const;
  // The entry `name`, or end().
  Entries::const_iterator find(std::string_view name) const;
  Entries::iterator find(std::string_view name);
  // Names `file` `name`, where no entry is named so yet.
  void add_entry(std::string_view name, std::size_t file);
  std::size_t new_file(File file);
  // The open file `fd`, or null with errno EBADF.
  Open* opened(int fd);
  int add_open(std::size_t file, bool append);
  static quorimal::FileStatus status_of(const File& file);

  std::time_t now_;
  std::vector<File> files_;
  Entries entries_;         // in byte order of their names
  std::vector<Open> open_;  // by descriptor - kFirstDescriptor
};

}  // namespace quorimal_test
