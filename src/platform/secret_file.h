// Small files of a fixed size that hold a secret (a key): read whole or not
// at all, and made once, readable by their owner only, never replaced.
#pragma once

#include <span>
#include <string>

namespace quorimal {

// Reads exactly bytes.size() bytes from the regular file `name`, never
// through a link. Returns 0, or the errno: ELOOP for a link, EISDIR or EINVAL
// for what is no regular file, EMSGSIZE for a file of another size.
int read_exact_file(const std::string& name, std::span<unsigned char> bytes);

// Fills `bytes` from the kernel's random source. Returns 0 or the errno.
int random_bytes(std::span<unsigned char> bytes);

// Makes `name` hold `bytes`, mode 0600, so that at every instant it either
// holds all of them or does not exist: they are written to `work_name`
// (a stale one is removed first), forced onto the disk and linked to
// `name`; link() never replaces a file, so EEXIST tells that `name` was
// made meanwhile. Returns 0 or the errno.
int create_file_once(const std::string& name, const char* work_name,
                     std::span<const unsigned char> bytes);

}  // namespace quorimal
