#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/file_io.h"

namespace quorimal {

namespace {

int lock(const UniqueFd& fd) {
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Whether the permission bits of the directory `fd` let its owner, its group
// or others write and search it without reading it.
bool has_blind_writers(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return true;
  for (int shift : {6, 3, 0}) {
    const unsigned bits = (st.st_mode >> shift) & 7u;
    if ((bits & 3u) == 3u && (bits & 4u) == 0) return true;
  }
  return false;
}

}  // namespace

int RunLock::lock_file(bool make) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    lock_file_.reset(open_regular_file(kLockFileName, O_RDONLY));
    if (lock_file_) return lock(lock_file_);
    if (errno != ENOENT) return errno;
    if (!make) return 0;
    lock_file_.reset(open_regular_file(kLockFileName, O_RDONLY | O_CREAT | O_EXCL, 0644));
    if (lock_file_) {
      // Whatever the run's umask: every run must be able to open it.
      ::fchmod(lock_file_.get(), 0644);
      return lock(lock_file_);
    }
    if (errno != EEXIST) return errno;
  }
  return EAGAIN;
}

int RunLock::acquire() {
  failed_on_ = kLockFileName;
  directory_.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory_) return lock_file(true);
  if (int error = lock(directory_); error != 0) {
    failed_on_ = "list directory";
    return error;
  }
  return lock_file(has_blind_writers(directory_.get()));
}

}  // namespace quorimal
