// How one delivery ends, in the terms a mail server understands: a sysexits
// status and, for anything but a plain success, one line saying why. The
// server retries a delivery after 75 (EX_TEMPFAIL) and bounces it, with the
// reason line, after any other non-zero status.
#pragma once

#include <string>
#include <vector>

namespace quorimal::gateway {

// The sysexits values the gateway uses. Spelled out here rather than taken
// from <sysexits.h> so that the meaning of each is documented where it is used.
enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = 64,      // EX_USAGE: bad command line
  kExitDataErr = 65,    // EX_DATAERR: the message cannot be answered (no usable sender, too big)
  kExitSoftware = 70,   // EX_SOFTWARE: quorimal crashed or ended in a way it never should
  kExitCantCreat = 73,  // EX_CANTCREAT: a file in the list directory cannot be written
  kExitTempFail = 75,   // EX_TEMPFAIL: try again later (lock busy, disk full, sendmail failed)
  kExitConfig = 78,     // EX_CONFIG: the gateway's settings are wrong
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

// A failed system call turned into an outcome: 75 when errno says it is
// temporary (is_temporary_error), otherwise the given permanent status. The reason reads
// "<what>: <strerror>".
Outcome fail_from_errno(int error_number, int permanent_status, const std::string& what);

// Why open_regular_file failed, in words: "it is a symbolic link", "it is
// a directory", "it is not a regular file", "it has more than one link",
// or the system's text for any other errno.
std::string open_error_text(int error_number);

// A failed open_regular_file of `path` as an outcome: "cannot open PATH:
// <open_error_text>", with 75 when errno is temporary, else the given
// permanent status.
Outcome fail_to_open(int error_number, int permanent_status, const std::string& path);

}  // namespace quorimal::gateway
