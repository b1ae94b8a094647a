#include "confirm/keyed_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// `count` bytes counting up from `first`.
std::vector<unsigned char> ascending(unsigned char first, std::size_t count) {
  std::vector<unsigned char> bytes(count);
  for (unsigned char& b : bytes) b = first++;
  return bytes;
}

struct Vector {
  const char* name;
  std::vector<unsigned char> key;
  std::string data;
  const char* mac;       // HMAC-SHA-256, hex
  std::uint32_t number;  // the number's first four bytes
};

// RFC 4231 test cases 1 to 4, 6 and 7 (in 6 and 7 a key longer than the
// block is hashed first), and a key of exactly one block, which is used as it
// is (its MAC made with Python's hmac module).
const std::vector<Vector>& vectors() {
  static const std::vector<Vector> kVectors = {
      {"case 1", std::vector<unsigned char>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", 0xb0344c61u},
      {"case 2", bytes_of("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", 0x5bdcc146u},
      {"case 3", std::vector<unsigned char>(20, 0xaa), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe", 0x773ea91eu},
      {"case 4", ascending(0x01, 25), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b", 0x82558a38u},
      {"case 6", std::vector<unsigned char>(131, 0xaa),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", 0x60e43159u},
      {"case 7", std::vector<unsigned char>(131, 0xaa),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2", 0x9b09ffa7u},
      {"64-byte key", ascending(0x00, 64), "FANS joe@example.com 1700000000",
       "265c1cbbfe1c8ab38d858f1e43c1d3c5b74e9603b1a37f93575d50d284a1b1f3", 0x265c1cbbu},
  };
  return kVectors;
}

TEST(KeyedHash, IsHmacSha256) {
  for (const Vector& v : vectors()) EXPECT_EQ(hex(hmac_sha256(v.key, v.data)), v.mac) << v.name;
}

// The number is the MAC's first eight bytes, most significant first; its
// first four are the same 32 bits numbers had when they were that long.
TEST(KeyedHash, NumberIsTheFirstEightBytesMostSignificantFirst) {
  for (const Vector& v : vectors()) {
    const std::uint64_t number = keyed_confirmation_hash(v.key, v.data);
    EXPECT_EQ(number >> 32, v.number) << v.name;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(number));
    EXPECT_EQ(digits, std::string(v.mac).substr(0, 16)) << v.name;
  }
}

TEST(KeyedHash, ComparisonInConstantTimeIsPlainEquality) {
  EXPECT_TRUE(equal_in_constant_time("", ""));
  EXPECT_TRUE(equal_in_constant_time("0123456789abcdef", "0123456789abcdef"));
  EXPECT_FALSE(equal_in_constant_time("0123456789abcdef", "0123456789abcdeF"));
  EXPECT_FALSE(equal_in_constant_time("0123456789abcdef", "1123456789abcdef"));
  EXPECT_FALSE(equal_in_constant_time("0123456789abcdef", "0123456789abcde"));
}

TEST(KeyedHash, DependsOnEveryByteOfKeyAndText) {
  std::vector<unsigned char> key(32, 0x42);
  const std::string text = "FANS joe@example.com 1700000000";
  const std::uint64_t base = keyed_confirmation_hash(key, text);
  std::vector<unsigned char> other_key = key;
  other_key.back() ^= 1;
  EXPECT_NE(keyed_confirmation_hash(other_key, text), base);
  EXPECT_NE(keyed_confirmation_hash(key, "FANS joe@example.com 1700000001"), base);
  EXPECT_NE(keyed_confirmation_hash(key, "FANS Joe@example.com 1700000000"), base);
}

}  // namespace
}  // namespace quorimal
