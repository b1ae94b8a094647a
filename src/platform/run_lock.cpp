#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "common/file_io.h"

namespace quorimal {

namespace {

constexpr const char* kLockFile = "QUORIMAL.LCK";

bool lock(const UniqueFd& fd) {
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

bool RunLock::acquire() {
  directory_.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory_ && !lock(directory_)) directory_.reset();
  // Runs that cannot open the directory meet here; runs that can join them
  // when the file is there (it is never made where the directory lock works).
  const int flags = directory_ ? O_RDONLY : O_RDWR | O_CREAT;
  lock_file_.reset(open_regular_file(kLockFile, flags, 0600));
  if (lock_file_ && !lock(lock_file_)) lock_file_.reset();
  return directory_ || lock_file_;
}

}  // namespace quorimal
