// SHA-256 (FIPS 180-4) and HMAC-SHA-256 (RFC 2104), which make the
// confirmation numbers of secure mode. They are written here rather than taken
// from a crypto library: quorimal starts once per mail, loading the library
// was a large part of a short run's time, and a run hashes only a few short
// texts, for which plain C++ is fast enough.
//
// No branch and no table lookup depends on the bytes of the key or the text
// (only on their lengths), so the time taken tells nothing about them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorimal {

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kSha256BlockSize = 64;
using Sha256Digest = std::array<unsigned char, kSha256Size>;

// Overwrites secret bytes with zeros before their memory is given up. A plain
// fill of memory that is never read again is a dead store the compiler may
// drop; these writes it must make.
void wipe_secret(std::span<std::byte> bytes);
template <typename T, std::size_t N>
void wipe_secret(std::array<T, N>& values) {
  wipe_secret(std::as_writable_bytes(std::span(values)));
}

// The hash of a message given in pieces of any size: update() as often as
// needed, then finish(), which leaves the object ready for a new message.
// What it holds comes from the message (in HMAC, from the key), so it is
// wiped when the object goes.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const unsigned char> bytes);
  void update(std::string_view text);
  Sha256Digest finish();

 private:
  void compress(const unsigned char* block);
  void restart();

  std::array<std::uint32_t, 8> state_{};
  // The start of a block that is not yet whole.
  std::array<unsigned char, kSha256BlockSize> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t message_size_ = 0;  // in bytes
};

Sha256Digest sha256(std::span<const unsigned char> bytes);
Sha256Digest sha256(std::string_view text);

// HMAC-SHA-256 of `text` under `key`; a key longer than the block is hashed
// first, as RFC 2104 has it.
Sha256Digest hmac_sha256(std::span<const unsigned char> key, std::string_view text);

}  // namespace quorimal
