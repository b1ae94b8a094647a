// The confirmation number of secure mode: a MAC of the confirmation text
// under the list directory's secret key. Unlike the CRC number, it cannot be
// computed by someone who knows the list, the address and the time but not
// the key, so only the reader of the reply can confirm.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorimal {

// The number: the first four bytes of the HMAC-SHA-256 (sha256.h) of `text`
// under `key`, most significant first, so it fits the eight hex digits of a
// quorimal.con record.
std::uint32_t keyed_confirmation_hash(std::span<const unsigned char> key, std::string_view text);

}  // namespace quorimal
