#include "gateway/gateway_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/file_io.h"
#include "gateway/outcome.h"
#include "gateway/site_fault.h"

namespace quorimal::gateway {

GatewayLock::Result GatewayLock::acquire(const std::string& path, int wait_seconds) {
  // Never through a link, and only a regular file: a FIFO or a device
  // planted under the name must not hang or feed the gateway.
  UniqueFd fd(open_regular_file(path.c_str(), O_RDWR | O_CREAT, 0660));
  if (!fd) {
    error_number_ = errno;
    return Result::kError;
  }
  // Poll rather than block: a blocking flock cannot be given a deadline
  // without signals, and a delivery must not wait longer than configured.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      fd_ = std::move(fd);
      return Result::kLocked;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error_number_ = errno;
      return Result::kError;
    }
    if (std::chrono::steady_clock::now() >= deadline) return Result::kTimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool enter_list_directory(const GatewayConfig& config, Error* error) {
  if (::chdir(config.list_directory.c_str()) == 0) return true;
  const int number = errno;
  return set_error(error, number,
                   "list directory " + config.list_directory + ": " + std::strerror(number) + "; " +
                       directory_hint(number, config.list_directory));
}

bool lock_list_directory(const GatewayConfig& config, GatewayLock& lock, Error* error) {
  if (!enter_list_directory(config, error)) return false;
  switch (lock.acquire(kLockFileName, config.lock_wait_seconds)) {
    case GatewayLock::Result::kLocked:
      return true;
    case GatewayLock::Result::kTimedOut:
      return set_error(error, EWOULDBLOCK,
                       "list directory busy: no lock within " +
                           std::to_string(config.lock_wait_seconds) + " seconds");
    case GatewayLock::Result::kError:
      break;
  }
  const int number = lock.error_number();
  return set_error(error, number,
                   "cannot open " + config.list_directory + "/" + kLockFileName + ": " +
                       open_error_text(number) + "; " +
                       file_hint(number, config.list_directory, kLockFileName));
}

}  // namespace quorimal::gateway
