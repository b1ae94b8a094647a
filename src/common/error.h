// How an operation above the platform layer tells that it failed: it
// returns false (or an empty value) and fills the Error its caller handed
// it. The error keeps the system's errno as well as the words, because the
// caller decides by it whether the failure may pass (a full disk, an I/O
// error: try the mail again later) or needs the operator (a permission, a
// setting), and neither program may turn the first kind into a final
// answer.
#pragma once

#include <string>
#include <utility>

#include "common/temporary_error.h"

namespace quorimal {

struct Error {
  // The errno of the system call that failed; 0 when the failure is not a
  // system call's (a setting that makes no sense, a malformed file).
  int number = 0;
  // One line, for a log or standard error: what failed and why, as in
  // "cannot open GATEWAY.QTA: Permission denied". Never holds a secret;
  // stranger's text in it is escaped by whoever logs it.
  std::string text;

  // A failure worth trying again later (is_temporary_error).
  bool temporary() const { return number != 0 && is_temporary_error(number); }
};

// Fills `error`, when the caller asked for one, and returns false, so that
// a failing path reads
// `return set_error(error, errno, "cannot open " + name);`.
inline bool set_error(Error* error, int number, std::string text) {
  if (error != nullptr) *error = Error{number, std::move(text)};
  return false;
}

}  // namespace quorimal
