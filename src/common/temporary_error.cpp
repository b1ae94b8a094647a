/*
 * Sorts an errno value by a fixed list; a value not listed, 0 included, does not count as
 * temporary.
 */
#include "common/temporary_error.h"

#include <cerrno>

namespace quorimal {

bool is_temporary_error(int error_number) {
  switch (error_number) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
    case EINTR:
    case EAGAIN:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case EBUSY:
    case ETXTBSY:
      return true;
    default:
      return false;
  }
}

}  // namespace quorimal
