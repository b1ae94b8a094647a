/*
 * Builds the whole notice as one string, then writes and flushes it at once; the conditional
 * variant only filters by error.
 */
#include "reply/failure_notice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/contract.h"
#include "common/temporary_error.h"

namespace quorimal {

void report_failure_to_retry(std::FILE* err, std::string_view what, int error) {
  std::string line(kTemporaryFailurePrefix);
  line += what;
  line += ": ";
  // Zero would read as success, so it is reported as an I/O error.
  line += std::strerror(error != 0 ? error : EIO);
  line += '\n';
  std::fputs(line.c_str(), err);
  std::fflush(err);
}

void report_temporary_failure(std::FILE* err, std::string_view what, int error) {
  if (is_temporary_error(error)) report_failure_to_retry(err, what, error);
}

}  // namespace quorimal
