// The confirmation number of secure mode: a MAC of the confirmation text
// under the list directory's secret key. Unlike the CRC number, it cannot be
// computed by someone who knows the list, the address and the time but not
// the key, so only the reader of the reply can confirm.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorimal {

inline constexpr std::size_t kMacSize = 32;

// HMAC-SHA-256 of `text` under `key`. Empty only if the crypto library fails.
std::optional<std::array<unsigned char, kMacSize>> hmac_sha256(std::span<const unsigned char> key,
                                                               std::string_view text);

// The number: the first four bytes of the HMAC-SHA-256, most significant
// first, so it fits the eight hex digits of a quorimal.con record. Empty only
// if the crypto library fails.
std::optional<std::uint32_t> keyed_confirmation_hash(std::span<const unsigned char> key,
                                                     std::string_view text);

}  // namespace quorimal
