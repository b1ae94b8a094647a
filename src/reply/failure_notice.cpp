#include "reply/failure_notice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/contract.h"
#include "common/temporary_error.h"

namespace quorimal {

void report_temporary_failure(std::string_view what, int error) {
  if (!is_temporary_error(error)) return;
  std::string line(kTemporaryFailurePrefix);
  line += what;
  line += ": ";
  line += std::strerror(error);
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace quorimal
