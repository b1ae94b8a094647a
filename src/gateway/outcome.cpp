/*
 * Turns an errno into words for a reason line: four values get fixed phrases about the file
 * itself, others the system's own text.
 */
#include "gateway/outcome.h"

#include <cerrno>
#include <cstring>

namespace quorimal::gateway {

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

}  // namespace quorimal::gateway
