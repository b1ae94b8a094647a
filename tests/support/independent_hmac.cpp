/*
 * Runs OpenSSL's one-shot HMAC call over the text and spells the leading bytes of the digest as
 * hex.
 */
#include "support/independent_hmac.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

namespace quorimal_test {

std::string hmac_hex(const std::string& key, const std::string& text, std::size_t digits) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac,
           &length) == nullptr) {
    ADD_FAILURE() << "HMAC failed";
    return "";
  }
  std::string hex;
  // An odd count rounds down, so 7 gives 6 characters, and anything above 64 stops at the digest's
  // 32 bytes.
  for (std::size_t i = 0; i < digits / 2 && i < length; ++i) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", mac[i]);
    hex += byte;
  }
  return hex;
}

}  // namespace quorimal_test
