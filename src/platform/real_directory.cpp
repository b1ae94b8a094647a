/*
 * Carries out file and directory operations through system calls, with relative names resolved
 * against the process's current directory. Where a wrapper reports failure by false or a negative
 * result, errno is as the failed call left it, so a caller reads it before making another call.
 * Two members carry state between calls: has_room_for fills the cached file size limit on first
 * use, and lock() keeps the run lock's descriptors in the object.
 */
#include "platform/real_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/file_io.h"
#include "common/unique_fd.h"

namespace quorimal {

namespace {

// Lets a unique_ptr close the stream on every way out of list(), early returns included.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::time_t RealDirectory::now() const { return std::time(nullptr); }

int RealDirectory::open_file(const char* name, int flags, unsigned mode) {
  return open_regular_file(name, flags, mode);
}

int RealDirectory::open_listed_file(const char* name) {
  // O_NONBLOCK: a FIFO put in the list's place since opens at once, and
  // reads as empty.
  return ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
}

// A signal that arrives before any byte is read is no failure, so the call is repeated. A short
// count is passed on as it is; callers that need all bytes must loop.
ssize_t RealDirectory::read(int fd, void* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t RealDirectory::pread(int fd, void* data, std::size_t size, std::uint64_t offset) {
  ssize_t n;
  do {
    n = ::pread(fd, data, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

bool RealDirectory::write_all(int fd, const char* data, std::size_t size) {
  // The qualification matters: a bare write_all would find this member first and call itself
  // without end.
  return quorimal::write_all(fd, data, size);
}

namespace {

FileStatus status_of(const struct stat& st) {
  FileStatus status;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.regular = S_ISREG(st.st_mode);
  status.directory = S_ISDIR(st.st_mode);
  // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
  status.mode = st.st_mode & 07777;
  status.uid = st.st_uid;
  status.gid = st.st_gid;
  status.links = st.st_nlink;
  return status;
}

}  // namespace

bool RealDirectory::stat_file(int fd, FileStatus& status) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  status = status_of(st);
  return true;
}

bool RealDirectory::sync_file(int fd) { return ::fsync(fd) == 0; }

bool RealDirectory::truncate_file(int fd, std::uint64_t size) {
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

// Best effort: neither result reaches the caller. An id of ~0u leaves that owner or group as it
// is.
void RealDirectory::set_owner(int fd, unsigned mode, unsigned uid, unsigned gid) {
  ::fchmod(fd, mode & 07777);
  if (::fchown(fd, uid, gid) != 0) {
    // Only the superuser may give a file away; the run's own ownership stands.
  }
}

// Reads at `offset` and advances it by the bytes copied (4096 becomes 5096 after 1000), while
// `from` keeps its own file position. The null argument makes the output go to the current
// position of `to`, which moves on.
ssize_t RealDirectory::copy_range(int from, std::uint64_t& offset, int to, std::size_t size) {
  auto at = static_cast<off_t>(offset);
  ssize_t n = ::copy_file_range(from, &at, to, nullptr, size, 0);
  offset = static_cast<std::uint64_t>(at);
  return n;
}

// Only starts the writing of these pages and does not wait for it; sync_file is what makes the
// data durable.
void RealDirectory::write_back(int fd, std::uint64_t offset, std::uint64_t size) {
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
}

// Not repeated on EINTR: Linux has freed the number by then, and a second close could hit a
// descriptor opened since.
bool RealDirectory::close_file(int fd) { return ::close(fd) == 0; }

// Both ends are included: 5 and 7 close 5, 6 and 7.
void RealDirectory::close_files(int first, int last) {
  if (first == last ||
      ::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) != 0) {
    // One file, or a kernel without close_range: one at a time.
    for (int fd = first; fd <= last; ++fd) ::close(fd);
  }
}

// lstat describes a symbolic link itself, so a link comes out as neither regular nor a directory.
bool RealDirectory::stat_entry(const char* name, FileStatus& status) {
  struct stat st {};
  if (::lstat(name, &st) != 0) return false;
  status = status_of(st);
  return true;
}

// When this returns false, a `read_error` of 0 means that the directory could not be opened;
// otherwise it holds the errno of the failed readdir.
bool RealDirectory::list(std::vector<DirectoryPicture::Entry>& entries, int& read_error) {
  read_error = 0;
  std::unique_ptr<DIR, DirCloser> dir(::opendir("."));
  if (dir == nullptr) return false;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // The listing tells each entry's kind on most file systems; where it
    // does not (DT_UNKNOWN), the entry counts as not known to be regular.
    entries.push_back({std::string(name), entry->d_type == DT_REG});
  }
  if (errno != 0) {
    read_error = errno;
    entries.clear();
    return false;
  }
  return true;
}

bool RealDirectory::unlink(const char* name) { return ::unlink(name) == 0; }

bool RealDirectory::rename(const char* from, const char* to) { return ::rename(from, to) == 0; }

bool RealDirectory::link(const char* from, const char* to) { return ::link(from, to) == 0; }

bool RealDirectory::sync_entries() {
  UniqueFd dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && ::fsync(dir.get()) == 0;
}

bool RealDirectory::has_room_for(std::uint64_t size) {
  // Blocks are counted for an unprivileged writer, with a margin for the
  // file system's own bookkeeping; where it is close, the write itself
  // finds out.
  struct statvfs fs {};
  if (::statvfs(".", &fs) != 0) return false;
  // For 32 MiB the margin is 1 + 1 MiB, so 34 MiB must be available.
  const std::uint64_t margin = 1024 * 1024 + size / 32;
  if (static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < size + margin) return false;
  if (!file_size_limit_) {
    struct rlimit r {};
    file_size_limit_ = ::getrlimit(RLIMIT_FSIZE, &r) != 0 || r.rlim_cur == RLIM_INFINITY
                           ? UINT64_MAX
                           : static_cast<std::uint64_t>(r.rlim_cur);
  }
  return size <= *file_size_limit_;
}

bool RealDirectory::owned_here(unsigned uid) {
  if (uid == ::geteuid()) return true;
  struct stat dir {};
  return ::stat(".", &dir) == 0 && uid == dir.st_uid;
}

// `failed_on` is set on success too, and has a meaning only when the result is not 0.
int RealDirectory::lock(const char*& failed_on) {
  const int error = lock_.acquire();
  failed_on = lock_.failed_on();
  return error;
}

}  // namespace quorimal
