// Failures worth trying again. A command that fails because the disk is
// full, a quota is reached or the device reports an I/O error gets its usual
// answer in the reply, but that answer would lose the subscriber's request:
// a line on the run's error stream tells the gateway to keep the mail and
// try later.
#pragma once

#include <cstdio>
#include <string_view>

namespace quorimal {

// When `error` is a failure that may pass (is_temporary_error: a full disk
// or quota, a file-size limit, an I/O error, ...), writes the contract's
// temporary-failure line, naming `what` and the cause, to `err`.
void report_temporary_failure(std::FILE* err, std::string_view what, int error);

// Writes the temporary-failure line whatever `error` is. For a read that
// failed (a file that could be opened but not read is a fault of the
// device, never an answer) and for a run's lock that could not be taken.
void report_failure_to_retry(std::FILE* err, std::string_view what, int error);

}  // namespace quorimal
