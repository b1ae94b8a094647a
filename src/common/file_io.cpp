#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/unique_fd.h"

namespace quorimal {

namespace {

void close_keeping_errno(int fd, int error) {
  ::close(fd);
  errno = error;
}

// Gives the file to the owner and group of the current directory, when the
// process may (it is root, or already the owner); otherwise leaves it.
void give_to_directory_owner(int fd) {
  struct stat dir {};
  struct stat file {};
  if (::stat(".", &dir) != 0 || ::fstat(fd, &file) != 0) return;
  if (file.st_uid == dir.st_uid && file.st_gid == dir.st_gid) return;
  if (::geteuid() != 0 && ::geteuid() != file.st_uid) return;
  if (::fchown(fd, dir.st_uid, dir.st_gid) != 0) {
    // Not allowed (a group the process is not in): the file stays the run's.
  }
}

}  // namespace

int open_regular_file(const char* path, int flags, unsigned mode) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const bool truncate = (flags & O_TRUNC) != 0;
  // O_NONBLOCK makes opening a FIFO return (or fail) at once; it is refused
  // below. Emptying waits until the file is known to be the right one.
  const int base = (flags & ~O_TRUNC) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  int fd = -1;
  bool created = false;
  if ((flags & O_CREAT) == 0 || (flags & O_EXCL) != 0) {
    fd = ::open(path, base, mode);
    created = fd >= 0 && (flags & O_CREAT) != 0;
  } else {
    // Whether the file is made here decides whether it may be given away,
    // so an existing file is opened apart from making a new one. Should
    // another process make or remove it in between, the next try sees that.
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
      fd = ::open(path, base & ~O_CREAT, mode);
      if (fd >= 0 || errno != ENOENT) break;
      fd = ::open(path, base | O_EXCL, mode);
      created = fd >= 0;
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    close_keeping_errno(fd, errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close_keeping_errno(fd, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return -1;
  }
  if (st.st_nlink > 1) {
    close_keeping_errno(fd, EMLINK);
    return -1;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    close_keeping_errno(fd, errno);
    return -1;
  }
  // Reading a regular file ignores O_NONBLOCK; readers keep it and save two
  // calls for each list a QUERY opens.
  if (writing) {
    int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags >= 0) ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);
  }
  if (created) give_to_directory_owner(fd);
  return fd;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_to_end(int fd, std::size_t limit, std::string& text, bool drain) {
  const std::size_t want = text.size() + limit + 1;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (text.size() < want)
      text.append(buffer, std::min(static_cast<std::size_t>(n), want - text.size()));
    if (text.size() >= want && !drain) return true;
  }
}

bool read_file(const char* path, std::size_t limit, std::string& text) {
  text.clear();
  const UniqueFd fd(open_regular_file(path, O_RDONLY));
  return fd && read_to_end(fd.get(), limit, text);
}

bool replace_file_content(const char* path, const char* work_name, std::string_view content,
                          unsigned mode) {
  if (::unlink(work_name) != 0 && errno != ENOENT) return false;
  UniqueFd fd(open_regular_file(work_name, O_WRONLY | O_CREAT | O_EXCL, mode));
  if (!fd) return false;
  errno = 0;
  if (!write_all(fd.get(), content.data(), content.size()) || ::fsync(fd.get()) != 0 ||
      !fd.close() || ::rename(work_name, path) != 0) {
    const int error = errno != 0 ? errno : EIO;
    ::unlink(work_name);
    errno = error;
    return false;
  }
  // The rename reaches the disk with the directory. A directory the process
  // may write but not read cannot be opened for that; the kernel writes it
  // back soon all the same.
  const std::string_view name(path);
  const std::size_t slash = name.rfind('/');
  const std::string directory =
      slash == std::string_view::npos ? "." : std::string(name.substr(0, slash + 1));
  const UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return true;
}

}  // namespace quorimal
