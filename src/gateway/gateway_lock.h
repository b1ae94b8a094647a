// The gateway's own lock on a list directory: deliveries to one directory
// take turns, so two of them never share FUNCTION.REQ and FUNCTION.REP.
//
// It is an exclusive flock on the file GATEWAY.LCK in the list directory,
// never on the directory itself: quorimal flocks the directory for its own
// run, and the two locks must be different objects so that the gateway,
// which holds its lock while quorimal runs, never waits for itself. The
// name does not end in ".ML", so quorimal never takes the file for a list.
#pragma once

#include <string>

#include "common/error.h"
#include "common/unique_fd.h"
#include "gateway/gateway_config.h"

namespace quorimal::gateway {

inline constexpr const char* kLockFileName = "GATEWAY.LCK";

class GatewayLock {
 public:
  enum class Result { kLocked, kTimedOut, kError };

  // Opens (creating if needed) the lock file at `path` and waits up to
  // `wait_seconds` for the lock. On kError, error_number() says why.
  Result acquire(const std::string& path, int wait_seconds);
  int error_number() const { return error_number_; }

 private:
  UniqueFd fd_;  // the lock lives as long as this descriptor
  int error_number_ = 0;
};

// Makes the configured list directory the current directory. On failure
// `error` says why and what mends it: every such failure is the site's,
// and the mail waits.
bool enter_list_directory(const GatewayConfig& config, Error* error);

// Enters the list directory and takes `lock` in it, waiting up to the
// configured time. On failure `error` says why and, for a fault of the
// site, what mends it; either way the mail waits.
bool lock_list_directory(const GatewayConfig& config, GatewayLock& lock, Error* error);

}  // namespace quorimal::gateway
