#include "confirm/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace quorimal {
namespace {

std::string hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

// The first `size` letters of "abc...zabc...".
std::string letters(std::size_t size) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

struct Vector {
  const char* name;
  std::string message;
  const char* digest;  // hex
};

// The examples of FIPS 180 and NIST's test vectors, then messages around the
// end of the first block: at 55 bytes the padding still fits the block, at 56
// it needs a second one, and 63, 64 and 65 bytes stop short of, at and past
// the block's end. Their digests were made with Python's hashlib.
const std::vector<Vector>& vectors() {
  static const std::vector<Vector> kVectors = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"55 bytes", letters(55), "595615dbe4f0f407ae397d08b4c2cb870cb9b0e11937416f950c5160acf9c005"},
      {"56 bytes", letters(56), "784f623b787495078e93ff28a25b581df0584055a7e71d8cd90c454716b92f51"},
      {"63 bytes", letters(63), "5ca3e1ef5207490eac01a795e5cc94d59582a5118bf9534665c8668d87aa647c"},
      {"64 bytes", letters(64), "2fcd5a0d60e4c941381fcc4e00a4bf8be422c3ddfafb93c809e8d1e2bfffae8e"},
      {"65 bytes", letters(65), "1b3cd1877ab2f2f19f7be001722554f336cb799df0329de0bb4c118dc6abc06d"},
  };
  return kVectors;
}

TEST(Sha256, OneShotGivesTheKnownDigests) {
  for (const Vector& v : vectors()) EXPECT_EQ(hex(sha256(v.message)), v.digest) << v.name;
}

// Every split of every message into two updates, so that each length of a
// block's held start meets each length of the rest. One object serves them
// all: finish() leaves it ready for the next message.
TEST(Sha256, AnySplitIntoTwoUpdatesGivesTheSameDigest) {
  Sha256 hash;
  for (const Vector& v : vectors()) {
    const std::string_view message = v.message;
    for (std::size_t split = 0; split <= message.size(); ++split) {
      hash.update(message.substr(0, split));
      hash.update(message.substr(split));
      EXPECT_EQ(hex(hash.finish()), v.digest) << v.name << ", split at " << split;
    }
  }
}

// NIST's million 'a', in pieces smaller than, equal to and larger than a
// block, so that pieces start and end at every kind of place in a block.
TEST(Sha256, MillionAsInUnevenPieces) {
  constexpr std::size_t kMillion = 1'000'000;
  const std::string as(1000, 'a');
  const std::vector<std::size_t> sizes = {1, 63, 64, 65, 7, 128, 1000, 55, 56, 129};
  Sha256 hash;
  std::size_t fed = 0;
  for (std::size_t i = 0; fed < kMillion; ++i) {
    const std::size_t size = std::min(sizes[i % sizes.size()], kMillion - fed);
    hash.update(std::string_view(as).substr(0, size));
    fed += size;
  }
  EXPECT_EQ(hex(hash.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace quorimal
