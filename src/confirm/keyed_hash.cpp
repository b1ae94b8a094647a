#include "confirm/keyed_hash.h"

#include <sodium.h>

// sodium_init() is not called: what is used here has a single portable
// implementation and keeps no state, and a run that needs no number (nearly
// every run) should not pay for picking the library's vector code.

namespace quorimal {

Mac hmac_sha256(std::span<const unsigned char> key, std::string_view text) {
  crypto_auth_hmacsha256_state state;
  Mac mac{};
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()),
                                text.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  // The state holds the key, padded: it goes with the call.
  sodium_memzero(&state, sizeof state);
  return mac;
}

std::uint64_t keyed_confirmation_hash(std::span<const unsigned char> key, std::string_view text) {
  Mac mac = hmac_sha256(key, text);
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < 8; ++i) number = number << 8 | mac[i];
  sodium_memzero(mac.data(), mac.size());
  return number;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe_secret(std::span<unsigned char> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

bool all_zero(std::span<const unsigned char> bytes) {
  return sodium_is_zero(bytes.data(), bytes.size()) == 1;
}

}  // namespace quorimal
