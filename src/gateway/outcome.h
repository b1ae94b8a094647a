// How one delivery ends, in the terms a mail server understands: a sysexits
// status and, for anything but a plain success, one line saying why. The
// server retries a delivery after 75 (EX_TEMPFAIL) and bounces it, with the
// reason line, after any other non-zero status. So only a fault of the mail
// itself ends with a bounce; everything the operator can mend (a setting,
// an owner or mode in the list directory, a missing program, a full disk)
// and everything that passes by itself keeps the mail in the queue.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace quorimal::gateway {

// The sysexits values the gateway uses. Spelled out here rather than taken
// from <sysexits.h> so that the meaning of each is documented where it is used.
enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = 64,     // EX_USAGE: a wrong command line typed by hand (--list-headers)
  kExitDataErr = 65,   // EX_DATAERR: the mail cannot be answered (no usable sender, too big)
  kExitTempFail = 75,  // EX_TEMPFAIL: the mail waits (a passing cause, or a site fault)
};

struct Outcome {
  int status = kExitOk;
  // For a failure: the one-line reason. For a success without a reply (a
  // bounce, an auto-reply, a refused sender): why no reply was sent.
  std::string reason;
  bool replied = false;
  // Carried out, but the reply was withheld (the sender's daily cap); the
  // reason says why.
  bool withheld = false;
  // Lines quorimal wrote to its standard error (its warnings), for the log.
  std::vector<std::string> notes;
};

inline Outcome fail(int status, std::string reason) {
  Outcome outcome;
  outcome.status = status;
  outcome.reason = std::move(reason);
  return outcome;
}

// A failure that is no fault of the mail: it waits in the queue (75), with
// the error's words as the reason.
inline Outcome wait_in_queue(const Error& error) { return fail(kExitTempFail, error.text); }

// Why open_regular_file failed, in words: "it is a symbolic link", "it is
// a directory", "it is not a regular file", "it has more than one link",
// or the system's text for any other errno.
std::string open_error_text(int error_number);

}  // namespace quorimal::gateway
