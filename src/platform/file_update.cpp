#include "platform/file_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_io.h"
#include "common/unique_fd.h"

namespace quorimal {

namespace {

// Makes what was renamed in the directory survive a crash.
void sync_directory() {
  UniqueFd dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

int error_or_io() { return errno != 0 ? errno : EIO; }

// The last byte of the file `name`, which holds `size` bytes, is a line
// feed, or cannot be read (a file that may be appended to but not read).
bool ends_with_line_feed(const std::string& name, off_t size) {
  UniqueFd fd(open_regular_file(name.c_str(), O_RDONLY));
  char last = '\n';
  if (!fd || ::pread(fd.get(), &last, 1, size - 1) != 1) return true;
  return last == '\n';
}

}  // namespace

int remove_file(const std::string& name) {
  if (::unlink(name.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

int replace_file(const std::string& target, const char* work_name,
                 const std::function<bool(TextWriter&)>& write_content) {
  struct stat old {};
  if (::lstat(target.c_str(), &old) != 0) return errno;
  if (!S_ISREG(old.st_mode)) return S_ISDIR(old.st_mode) ? EISDIR : EINVAL;

  if (int error = remove_file(work_name); error != 0) return error;
  TextWriter out;
  if (!out.create_new(work_name, 0600)) return errno;
  // The new file keeps the old one's permissions and, where allowed, owner.
  out.copy_permissions(old.st_mode, old.st_uid, old.st_gid);

  errno = 0;
  bool written = write_content(out) && out.sync();
  int error = written ? 0 : error_or_io();
  if (!out.close() && error == 0) error = error_or_io();
  if (error == 0 && ::rename(work_name, target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(work_name);
    return error;
  }
  sync_directory();
  return 0;
}

int append_record(const std::string& name, std::string_view record) {
  UniqueFd fd(open_regular_file(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666));
  if (!fd) return errno;
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0) return errno;

  std::string text;
  if (before.st_size > 0 && !ends_with_line_feed(name, before.st_size)) text = "\r\n";
  for (char c : record) {
    if (c == '\n') text += '\r';
    text += c;
  }
  if (write_all(fd.get(), text.data(), text.size()) && ::fsync(fd.get()) == 0) {
    if (!fd.close()) return error_or_io();
    return 0;
  }
  int error = error_or_io();
  if (::ftruncate(fd.get(), before.st_size) != 0) {
    // Nothing more can be done; a torn record has fewer fields or a number
    // no one was told, so it can never be taken for a whole one.
  }
  return error;
}

}  // namespace quorimal
