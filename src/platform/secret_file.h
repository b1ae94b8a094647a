// Small files of a fixed size that hold a secret (a key): read whole or not
// at all, only while they are private, and made once, readable by their
// owner only, never replaced.
#pragma once

#include <span>
#include <string>

#include "platform/directory.h"

namespace quorimal {

// Why a secret file cannot serve.
enum class SecretFault {
  kNone,
  kOpen,          // it cannot be opened: `error` tells why (ELOOP for a link,
                  // EISDIR or EINVAL for what is no regular file, EMLINK for
                  // a second hard link, EACCES, ...)
  kRead,          // a read failed (`error`): an I/O error, which may pass
  kWrongSize,     // it holds another number of bytes
  kShared,        // its group or others may read or write it
  kForeignOwner,  // it belongs to neither the process's user nor the
                  // current directory's owner
};

struct SecretFileRead {
  SecretFault fault = SecretFault::kNone;
  int error = 0;
};

// Reads exactly bytes.size() bytes from the regular file `name` of `dir`,
// never through a link. Returns 0, or the errno: ELOOP for a link, EISDIR or
// EINVAL for what is no regular file, EMLINK for a second hard link,
// EMSGSIZE for a file of another size. (For an operator's check, which
// tells the file's owner and mode apart.)
int read_exact_file(Directory& dir, const std::string& name, std::span<unsigned char> bytes);

// As read_exact_file, and only when the file is private: no permission for its
// group or others to read or write it, and owned by the process's user or
// the directory's owner (a file someone else could have written or swapped
// in is no secret of this directory).
SecretFileRead read_private_file(Directory& dir, const std::string& name,
                                 std::span<unsigned char> bytes);

// Fills `bytes` from the kernel's random source. Returns 0 or the errno.
int random_bytes(std::span<unsigned char> bytes);

// Makes `name` hold `bytes`, mode 0600, so that at every instant it either
// holds all of them or does not exist: they are written to `work_name`
// (a stale one is removed first), forced onto the disk and linked to
// `name`; link() never replaces a file, so EEXIST tells that `name` was
// made meanwhile. Returns 0 or the errno.
int create_file_once(Directory& dir, const std::string& name, const char* work_name,
                     std::span<const unsigned char> bytes);

}  // namespace quorimal
