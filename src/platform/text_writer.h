// A file written as text: every line feed goes out as CR LF, the line end
// that the gateway, the operators' tools and the stored files expect.
// Writes are buffered; the first failure is remembered, so that a caller can
// check once, at the end, that everything reached the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/directory.h"

namespace quorimal {

class TextWriter {
 public:
  // The buffer is made at the first open, as large as the directory gives
  // for `buffer_size` (Directory::buffer_size).
  explicit TextWriter(std::size_t buffer_size = 64 * 1024);
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Every open below opens the file `path` of `dir`, and fails for an entry
  // that is not a regular file with a single link (a directory, a FIFO, a
  // device), as for one that cannot be opened.
  // Creates the file, or empties it if it exists.
  bool open_truncate(Directory& dir, const char* path);
  // Opens the file for appending, creating it when it is missing.
  bool open_append(Directory& dir, const char* path);
  // Creates a new file that must not exist yet, with the given mode.
  bool create_new(Directory& dir, const char* path, unsigned mode);
  // As create_new, for a work file that lives only inside one update (it is
  // renamed or removed before the update returns): it is not entered in
  // the directory's picture, which serves lookups by name.
  bool create_work_file(Directory& dir, const char* path, unsigned mode);
  bool is_open() const { return fd_ >= 0; }
  // Gives the open file these permission bits and, where the process may,
  // this owner and group.
  void copy_permissions(unsigned mode, unsigned uid, unsigned gid);

  // Writes text, every LF turned into CR LF.
  void write(std::string_view text);
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes one line of bytes as they are, then CR LF.
  void put_line(std::string_view line);
  // Writes bytes as they are.
  void write_raw(std::string_view bytes);
  // Writes `length` bytes of the file `fd`, open in the same directory,
  // from `offset` on, as they are, copied inside the kernel where it can.
  // Fails (errno set) when the file holds fewer.
  bool copy_from(int fd, std::uint64_t offset, std::uint64_t length);

  // For a new file that is to be forced onto the disk when complete: starts
  // writing it back every few MiB while it is being written, so that the
  // final sync() waits only for the last stretch and the device's flush.
  void write_back_early() { write_back_early_ = true; }

  // Hands everything buffered to the file. Returns false if any write so
  // far has failed.
  bool flush();
  // flush(), then forces the content onto the disk.
  bool sync();
  // flush() and close; true when every write and the close succeeded.
  bool close();
  bool ok() const { return !failed_; }

 private:
  bool open_with(Directory& dir, const char* path, int flags, unsigned mode, bool noted = true);
  // Writes straight to the file; false, with errno set, on failure.
  bool write_through(const char* data, std::size_t size);
  // Counts what reached the file and starts write-back when due.
  void written(std::uint64_t size);

  Directory* dir_ = nullptr;  // of the open file
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;  // not cleared: it is always written before read
  std::size_t capacity_;            // as asked for, until the buffer is made
  std::size_t used_ = 0;
  bool failed_ = false;
  bool write_back_early_ = false;
  std::uint64_t offset_ = 0;        // bytes handed to the file since it was opened
  std::uint64_t written_back_ = 0;  // where the last write-back ended
};

}  // namespace quorimal
