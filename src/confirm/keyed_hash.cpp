#include "confirm/keyed_hash.h"

#include "confirm/sha256.h"

namespace quorimal {

std::uint32_t keyed_confirmation_hash(std::span<const unsigned char> key, std::string_view text) {
  const Sha256Digest mac = hmac_sha256(key, text);
  return static_cast<std::uint32_t>(mac[0]) << 24 | static_cast<std::uint32_t>(mac[1]) << 16 |
         static_cast<std::uint32_t>(mac[2]) << 8 | static_cast<std::uint32_t>(mac[3]);
}

}  // namespace quorimal
