#include "confirm/confirmation_hash.h"

#include <gtest/gtest.h>

namespace quorimal {
namespace {

TEST(ConfirmationHash, IsTheComplementOfCrc32) {
  // The catalogue's check value of CRC-32/JAMCRC, and complements of
  // well-known CRC-32 values.
  struct Case {
    const char* text;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"123456789", 0x340BC6D9u},
      {"", 0xFFFFFFFFu},
      {"a", ~0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", ~0x414FA339u},
  };
  for (const Case& c : cases) EXPECT_EQ(confirmation_hash(c.text), c.expected) << c.text;
}

TEST(ConfirmationHash, TakesBytesAbove127AsUnsigned) {
  EXPECT_EQ(confirmation_hash("\xff"), ~0xFF000000u);
}

}  // namespace
}  // namespace quorimal
