// A library the tests preload into the program (LD_PRELOAD) to make reading
// chosen files fail as a failing disk does: every read of a file whose name
// is listed in READ_FAULT_FILES (names without directories, separated by
// ':') fails with EIO, though the file opens as usual. "." stands for the
// current directory, whose listing then fails. Writes are left alone.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The path of the open file `fd`, as the kernel names it.
std::string path_of(int fd) {
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

bool faulty(int fd) {
  const char* names = std::getenv("READ_FAULT_FILES");
  if (names == nullptr || fd < 0) return false;
  const std::string path = path_of(fd);
  if (path.empty()) return false;
  const std::string_view base = std::string_view(path).substr(path.rfind('/') + 1);
  char cwd[4096];
  const bool is_cwd = ::getcwd(cwd, sizeof cwd) != nullptr && path == cwd;
  std::string_view list(names);
  while (!list.empty()) {
    const std::size_t end = list.find(':');
    const std::string_view name = list.substr(0, end);
    if ((name == "." && is_cwd) || (name != "." && name == base)) return true;
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  }
  return false;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  if (faulty(fd)) {
    errno = EIO;
    return -1;
  }
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  if (faulty(fd)) {
    errno = EIO;
    return -1;
  }
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return real(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  if (faulty(fd)) {
    errno = EIO;
    return -1;
  }
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  return real(fd, buffer, size, offset);
}

ssize_t readv(int fd, const struct iovec* vectors, int count) {
  if (faulty(fd)) {
    errno = EIO;
    return -1;
  }
  static auto real = next<ssize_t (*)(int, const struct iovec*, int)>("readv");
  return real(fd, vectors, count);
}

ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t size,
                        unsigned int flags) {
  if (faulty(in)) {
    errno = EIO;
    return -1;
  }
  static auto real =
      next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned int)>("copy_file_range");
  return real(in, in_offset, out, out_offset, size, flags);
}

struct dirent* readdir(DIR* dir) {
  if (faulty(::dirfd(dir))) {
    errno = EIO;
    return nullptr;
  }
  static auto real = next<struct dirent* (*)(DIR*)>("readdir");
  return real(dir);
}

struct dirent64* readdir64(DIR* dir) {
  if (faulty(::dirfd(dir))) {
    errno = EIO;
    return nullptr;
  }
  static auto real = next<struct dirent64* (*)(DIR*)>("readdir64");
  return real(dir);
}

}  // extern "C"
