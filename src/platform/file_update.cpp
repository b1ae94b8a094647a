#include "platform/file_update.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/file_io.h"
#include "common/unique_fd.h"
#include "platform/file_name.h"

namespace quorimal {

namespace {

int error_or_io() { return errno != 0 ? errno : EIO; }

// Whether this run has made the work file in the current directory, and
// nothing has failed since: the directory is writable and holds no stale
// work file that cannot be removed. Runs in one directory take turns, so
// only the run itself changes that. The directory is known by its identity,
// for a process that changes directory.
struct WorkFileMade {
  dev_t device = 0;
  ino_t inode = 0;
  bool made = false;
};
WorkFileMade work_file;

// The failure to sync the directory has been told on standard error.
bool sync_failure_told = false;

struct stat current_directory() {
  struct stat st {};
  if (::stat(".", &st) != 0) st.st_ino = 0;
  return st;
}

void note_work_file(bool made) {
  struct stat dir = current_directory();
  work_file = {dir.st_dev, dir.st_ino, made && dir.st_ino != 0};
}

bool work_file_made_here() {
  if (!work_file.made) return false;
  struct stat dir = current_directory();
  return dir.st_ino != 0 && dir.st_dev == work_file.device && dir.st_ino == work_file.inode;
}

// The process's limit on the size of a file it writes, read once.
std::uint64_t file_size_limit() {
  static const std::uint64_t limit = [] {
    struct rlimit r {};
    if (::getrlimit(RLIMIT_FSIZE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<std::uint64_t>(r.rlim_cur);
  }();
  return limit;
}

// Whether a record appended to the file `name`, which holds `size` bytes,
// must start with a line end: its last byte is no line feed. A file that
// may be appended to but not read is taken to end in one. Returns 0, or
// the errno of a read that failed.
int needs_line_end(const std::string& name, off_t size, bool& needed) {
  needed = false;
  UniqueFd fd(open_regular_file(name.c_str(), O_RDONLY));
  if (!fd) return 0;
  char last = '\n';
  ssize_t n;
  do {
    n = ::pread(fd.get(), &last, 1, size - 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  needed = n == 1 && last != '\n';
  return 0;
}

}  // namespace

void sync_directory() {
  UniqueFd dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir && ::fsync(dir.get()) == 0) return;
  // A directory the run may write but not read (mode 0333) cannot be opened
  // to be synced; the renames reach the disk when the kernel writes the
  // directory back. Said once a run, not once an update.
  if (sync_failure_told) return;
  sync_failure_told = true;
  std::fprintf(stderr,
               "Warning: could not sync the list directory: %s; a crash soon after this run may "
               "undo its changes\n",
               std::strerror(errno));
}

int remove_file(const std::string& name) {
  if (::unlink(name.c_str()) == 0) {
    note_entry_removed(name);
    return 0;
  }
  if (errno == ENOENT) {
    note_entry_removed(name);
    return 0;
  }
  return errno;
}

int replace_file(const std::string& target, const char* work_name,
                 const std::function<bool(TextWriter&)>& write_content) {
  struct stat old {};
  if (::lstat(target.c_str(), &old) != 0) return errno;
  if (!S_ISREG(old.st_mode)) return S_ISDIR(old.st_mode) ? EISDIR : EINVAL;

  if (int error = remove_file(work_name); error != 0) {
    note_work_file(false);
    return error;
  }
  TextWriter out;
  if (!out.create_new(work_name, 0600)) {
    int error = errno;
    note_work_file(false);
    return error;
  }
  // The new file keeps the old one's permissions and, where allowed, owner.
  out.copy_permissions(old.st_mode, old.st_uid, old.st_gid);
  out.write_back_early();

  errno = 0;
  bool written = write_content(out) && out.sync();
  int error = written ? 0 : error_or_io();
  if (!out.close() && error == 0) error = error_or_io();
  if (error == 0 && ::rename(work_name, target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(work_name);
    note_entry_removed(work_name);
    note_work_file(false);
    return error;
  }
  note_work_file(true);
  note_entry_removed(work_name);
  note_entry_made(target);
  sync_directory();
  return 0;
}

bool replace_would_start(const char* work_name, std::uint64_t size) {
  // Room first: it costs no change to the directory. Blocks are counted for
  // an unprivileged writer, with a margin for the file system's own
  // bookkeeping; where it is close, the rewrite itself finds out.
  struct statvfs fs {};
  if (::statvfs(".", &fs) != 0) return false;
  const std::uint64_t margin = 1024 * 1024 + size / 32;
  if (static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < size + margin) return false;
  if (size > file_size_limit()) return false;

  if (work_file_made_here()) return true;
  if (remove_file(work_name) != 0) return false;
  TextWriter out;
  if (!out.create_new(work_name, 0600)) return false;
  out.close();
  ::unlink(work_name);
  note_entry_removed(work_name);
  note_work_file(true);
  return true;
}

int append_record(const std::string& name, std::string_view record, std::uint64_t* size_after) {
  UniqueFd fd(open_regular_file(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666));
  if (!fd) return errno;
  note_entry_made(name);
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0) return errno;

  std::string text;
  bool line_end = false;
  if (before.st_size > 0) {
    if (int error = needs_line_end(name, before.st_size, line_end); error != 0) return error;
  }
  if (line_end) text = "\r\n";
  for (char c : record) {
    if (c == '\n') text += '\r';
    text += c;
  }
  if (write_all(fd.get(), text.data(), text.size()) && ::fsync(fd.get()) == 0) {
    if (!fd.close()) return error_or_io();
    if (size_after != nullptr)
      *size_after = static_cast<std::uint64_t>(before.st_size) + text.size();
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
