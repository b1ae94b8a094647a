#include "gateway/outcome.h"

#include <cerrno>
#include <cstring>

#include "common/temporary_error.h"

namespace quorimal::gateway {

Outcome fail_from_errno(int error_number, int permanent_status, const std::string& what) {
  const int status = is_temporary_error(error_number) ? kExitTempFail : permanent_status;
  return fail(status, what + ": " + std::strerror(error_number));
}

std::string open_error_text(int error_number) {
  switch (error_number) {
    case ELOOP:
      return "it is a symbolic link";
    case EISDIR:
      return "it is a directory";
    case EINVAL:
      return "it is not a regular file";
    case EMLINK:
      return "it has more than one link";
    default:
      return std::strerror(error_number);
  }
}

Outcome fail_to_open(int error_number, int permanent_status, const std::string& path) {
  const int status = is_temporary_error(error_number) ? kExitTempFail : permanent_status;
  return fail(status, "cannot open " + path + ": " + open_error_text(error_number));
}

}  // namespace quorimal::gateway
