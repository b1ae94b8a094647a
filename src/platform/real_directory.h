// The current directory of the process, reached through the kernel: the
// Directory of every run of quorimal and of the operator's commands. A
// process that changes to another directory makes a new one.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/directory.h"
#include "platform/run_lock.h"

namespace quorimal {

class RealDirectory : public Directory {
 public:
  explicit RealDirectory(Console console = {}) : Directory(console) {}

  std::time_t now() const override;

  int open_file(const char* name, int flags, unsigned mode = 0) override;
  int open_listed_file(const char* name) override;
  ssize_t read(int fd, void* data, std::size_t size) override;
  ssize_t pread(int fd, void* data, std::size_t size, std::uint64_t offset) override;
  bool write_all(int fd, const char* data, std::size_t size) override;
  bool stat_file(int fd, FileStatus& status) override;
  bool sync_file(int fd) override;
  bool truncate_file(int fd, std::uint64_t size) override;
  void set_owner(int fd, unsigned mode, unsigned uid, unsigned gid) override;
  ssize_t copy_range(int from, std::uint64_t& offset, int to, std::size_t size) override;
  void write_back(int fd, std::uint64_t offset, std::uint64_t size) override;
  bool close_file(int fd) override;
  void close_files(int first, int last) override;

  bool stat_entry(const char* name, FileStatus& status) override;
  bool list(std::vector<DirectoryPicture::Entry>& entries, int& read_error) override;
  bool unlink(const char* name) override;
  bool rename(const char* from, const char* to) override;
  bool link(const char* from, const char* to) override;
  bool sync_entries() override;
  bool has_room_for(std::uint64_t size) override;
  bool owned_here(unsigned uid) override;
  int lock(const char*& failed_on) override;

 private:
  // The process's limit on the size of a file it writes, read once.
  std::optional<std::uint64_t> file_size_limit_;
  RunLock lock_;
};

}  // namespace quorimal
