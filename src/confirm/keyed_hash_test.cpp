#include "confirm/keyed_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorimal {
namespace {

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Vector {
  const char* name;
  std::vector<unsigned char> key;
  std::string data;
  const char* mac;       // HMAC-SHA-256, hex
  std::uint32_t number;  // what a record shows
};

// RFC 4231 test cases 1, 2 and 6 (a key longer than the block is hashed first).
const std::vector<Vector>& vectors() {
  static const std::vector<Vector> kVectors = {
      {"case 1", std::vector<unsigned char>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", 0xb0344c61u},
      {"case 2", bytes_of("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", 0x5bdcc146u},
      {"case 6", std::vector<unsigned char>(131, 0xaa),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", 0x60e43159u},
  };
  return kVectors;
}

TEST(KeyedHash, IsHmacSha256) {
  for (const Vector& v : vectors()) {
    auto mac = hmac_sha256(v.key, v.data);
    ASSERT_TRUE(mac) << v.name;
    EXPECT_EQ(hex(*mac), v.mac) << v.name;
  }
}

TEST(KeyedHash, NumberIsTheFirstFourBytesMostSignificantFirst) {
  for (const Vector& v : vectors())
    EXPECT_EQ(keyed_confirmation_hash(v.key, v.data), v.number) << v.name;
}

TEST(KeyedHash, DependsOnEveryByteOfKeyAndText) {
  std::vector<unsigned char> key(32, 0x42);
  const std::string text = "FANS joe@example.com 1700000000";
  auto base = keyed_confirmation_hash(key, text);
  ASSERT_TRUE(base);
  std::vector<unsigned char> other_key = key;
  other_key.back() ^= 1;
  EXPECT_NE(keyed_confirmation_hash(other_key, text), base);
  EXPECT_NE(keyed_confirmation_hash(key, "FANS joe@example.com 1700000001"), base);
  EXPECT_NE(keyed_confirmation_hash(key, "FANS Joe@example.com 1700000000"), base);
}

}  // namespace
}  // namespace quorimal
