#include "confirm/keyed_hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace quorimal {

std::optional<std::array<unsigned char, kMacSize>> hmac_sha256(std::span<const unsigned char> key,
                                                               std::string_view text) {
  std::array<unsigned char, kMacSize> mac{};
  unsigned int length = 0;
  // HMAC() refuses a null key pointer even for an empty key.
  static const unsigned char kNoKey = 0;
  const unsigned char* key_bytes = key.empty() ? &kNoKey : key.data();
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac.data(),
           &length) == nullptr ||
      length != mac.size())
    return std::nullopt;
  return mac;
}

std::optional<std::uint32_t> keyed_confirmation_hash(std::span<const unsigned char> key,
                                                     std::string_view text) {
  auto mac = hmac_sha256(key, text);
  if (!mac) return std::nullopt;
  return static_cast<std::uint32_t>((*mac)[0]) << 24 | static_cast<std::uint32_t>((*mac)[1]) << 16 |
         static_cast<std::uint32_t>((*mac)[2]) << 8 | static_cast<std::uint32_t>((*mac)[3]);
}

}  // namespace quorimal
