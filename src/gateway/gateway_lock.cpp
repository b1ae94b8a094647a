#include "gateway/gateway_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/file_io.h"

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

}  // namespace quorimal::gateway
