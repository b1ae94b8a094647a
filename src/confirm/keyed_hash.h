// The confirmation number of secure mode: a MAC of the confirmation text
// under the list directory's secret key. Unlike the CRC number, it cannot be
// computed by someone who knows the list, the address and the time but not
// the key, so only the reader of the reply can confirm.
//
// HMAC-SHA-256 comes from libsodium, linked into the program: a run hashes
// only a few short texts, and the static library adds nothing to the start
// of a run that the shared one would not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorimal {

inline constexpr std::size_t kMacSize = 32;
using Mac = std::array<unsigned char, kMacSize>;

// HMAC-SHA-256 of `text` under `key` (a key longer than the hash's block is
// hashed first, as RFC 2104 has it).
Mac hmac_sha256(std::span<const unsigned char> key, std::string_view text);

// The number: the first eight bytes of hmac_sha256 of `text` under `key`,
// most significant first, shown as sixteen hex digits. Its first eight
// digits are the first four bytes, which were the whole number once.
std::uint64_t keyed_confirmation_hash(std::span<const unsigned char> key, std::string_view text);

// Whether the two byte strings are equal, taking the same time wherever they
// differ (their lengths are not secret).
bool equal_in_constant_time(std::string_view a, std::string_view b);

// Overwrites secret bytes with zeros in a way the compiler may not drop.
void wipe_secret(std::span<unsigned char> bytes);
// Whether every byte is zero, in constant time.
bool all_zero(std::span<const unsigned char> bytes);

}  // namespace quorimal
