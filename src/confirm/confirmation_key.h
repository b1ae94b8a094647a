// The secret key behind the confirmation numbers of secure mode: 32 random
// bytes in the file QUORIMAL.KEY of the list directory, made on first use.
// Whoever can read the file can compute every number, so it is created
// readable by its owner only, and never copied into a reply, the log or an
// error message. Deleting the file makes a new key on the next SUBSCRIBE and
// voids every number issued under the old one.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "platform/directory.h"

namespace quorimal {

inline constexpr const char* kConfirmationKeyFile = "QUORIMAL.KEY";
// Where a new key is written before it takes its name; a crash leaves at most
// this file, which the next creation removes.
inline constexpr const char* kConfirmationKeyWorkFile = "QUORIMAL.K$$";
inline constexpr std::size_t kConfirmationKeySize = 32;

// The key's bytes, wiped from memory when the value goes. There is only ever
// one copy: the key cannot be copied, and a move wipes what it leaves behind.
class ConfirmationKey {
 public:
  ConfirmationKey() = default;
  ~ConfirmationKey();
  ConfirmationKey(ConfirmationKey&& other) noexcept;
  ConfirmationKey& operator=(ConfirmationKey&& other) noexcept;
  ConfirmationKey(const ConfirmationKey&) = delete;
  ConfirmationKey& operator=(const ConfirmationKey&) = delete;

  std::span<const unsigned char> bytes() const { return bytes_; }
  std::span<unsigned char> mutable_bytes() { return bytes_; }

 private:
  std::array<unsigned char, kConfirmationKeySize> bytes_{};
};

enum class KeyUse {
  kRead,          // a missing key file means no number can be valid
  kReadOrCreate,  // a missing key file is made, with a fresh key
};

// The key of the key file of `dir`. Empty when there is none (and `use`
// does not make one), when the file exists but cannot serve, or when making
// it failed; the last two are reported on the directory's error stream. A file
// cannot serve when it is not a regular file, is a symbolic link or has a
// second hard link, cannot be read, is not exactly 32 bytes long, may be
// read or written by its group or others, belongs to another user than the
// run's or the directory's owner, or holds only zero bytes. An existing file
// is never replaced, whatever it holds.
std::optional<ConfirmationKey> load_confirmation_key(Directory& dir, KeyUse use);

}  // namespace quorimal
