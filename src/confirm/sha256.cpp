#include "confirm/sha256.h"

#include <algorithm>
#include <bit>

namespace quorimal {

namespace {

// The first 32 bits of the fractional parts of the square roots of the
// first eight primes.
constexpr std::array<std::uint32_t, 8> kInitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// One constant per round: the first 32 bits of the fractional parts of the
// cube roots of the first 64 primes. Only the round number indexes it.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// SHA-256 reads and writes its words most significant byte first. Shifts make
// that so whatever the byte order of the machine.
std::uint32_t load_big_endian(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

void store_big_endian(std::uint32_t word, unsigned char* bytes) {
  bytes[0] = static_cast<unsigned char>(word >> 24);
  bytes[1] = static_cast<unsigned char>(word >> 16);
  bytes[2] = static_cast<unsigned char>(word >> 8);
  bytes[3] = static_cast<unsigned char>(word);
}

}  // namespace

void wipe_secret(std::span<std::byte> bytes) {
  // Stores through a volatile pointer are part of what the program does, so
  // the compiler keeps them even though nothing reads the bytes afterwards.
  volatile std::byte* target = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) target[i] = std::byte{0};
}

Sha256::Sha256() : state_(kInitialState) {}

Sha256::~Sha256() {
  wipe_secret(state_);
  wipe_secret(pending_);
}

void Sha256::restart() {
  state_ = kInitialState;
  wipe_secret(pending_);
  pending_size_ = 0;
  message_size_ = 0;
}

void Sha256::compress(const unsigned char* block) {
  // The message schedule: the block's sixteen words, stretched to one word
  // per round.
  std::array<std::uint32_t, 64> schedule;
  for (std::size_t t = 0; t < 16; ++t) schedule[t] = load_big_endian(block + 4 * t);
  for (std::size_t t = 16; t < 64; ++t) {
    const std::uint32_t early = schedule[t - 15];
    const std::uint32_t late = schedule[t - 2];
    const std::uint32_t sigma0 = std::rotr(early, 7) ^ std::rotr(early, 18) ^ (early >> 3);
    const std::uint32_t sigma1 = std::rotr(late, 17) ^ std::rotr(late, 19) ^ (late >> 10);
    schedule[t] = schedule[t - 16] + sigma0 + schedule[t - 7] + sigma1;
  }

  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (std::size_t t = 0; t < 64; ++t) {
    const std::uint32_t big_sigma1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    // Each bit of e chooses the bit of f or of g; a mask, not a branch.
    const std::uint32_t choice = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + big_sigma1 + choice + kRoundConstants[t] + schedule[t];
    const std::uint32_t big_sigma0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = big_sigma0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
  // In HMAC the first block is the key with a pad laid over it, and the
  // schedule begins with that block's words.
  wipe_secret(schedule);
}

void Sha256::update(std::span<const unsigned char> bytes) {
  message_size_ += bytes.size();
  if (pending_size_ > 0) {
    const std::size_t taken = std::min(pending_.size() - pending_size_, bytes.size());
    std::copy_n(bytes.begin(), taken, pending_.data() + pending_size_);
    pending_size_ += taken;
    bytes = bytes.subspan(taken);
    if (pending_size_ < pending_.size()) return;
    compress(pending_.data());
    pending_size_ = 0;
  }
  // Whole blocks are hashed where they lie, without a copy.
  for (; bytes.size() >= kSha256BlockSize; bytes = bytes.subspan(kSha256BlockSize))
    compress(bytes.data());
  std::copy(bytes.begin(), bytes.end(), pending_.begin());
  pending_size_ = bytes.size();
}

void Sha256::update(std::string_view text) {
  update(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

Sha256Digest Sha256::finish() {
  // The padding: a single 1 bit, zeros up to eight bytes short of a block's
  // end, then the message's length in bits in those eight bytes. When the 1
  // bit leaves no room for the length, the zeros run on through one more
  // block. The length counts modulo 2^64 bits, as FIPS 180-4 allows no longer
  // message.
  const std::uint64_t message_bits = message_size_ * 8;
  constexpr std::size_t kLengthAt = kSha256BlockSize - 8;
  pending_[pending_size_++] = 0x80;
  if (pending_size_ > kLengthAt) {
    std::fill(pending_.data() + pending_size_, pending_.data() + pending_.size(), 0);
    compress(pending_.data());
    pending_size_ = 0;
  }
  std::fill(pending_.data() + pending_size_, pending_.data() + kLengthAt, 0);
  store_big_endian(static_cast<std::uint32_t>(message_bits >> 32), pending_.data() + kLengthAt);
  store_big_endian(static_cast<std::uint32_t>(message_bits), pending_.data() + kLengthAt + 4);
  compress(pending_.data());

  Sha256Digest digest;
  for (std::size_t i = 0; i < state_.size(); ++i)
    store_big_endian(state_[i], digest.data() + 4 * i);
  restart();
  return digest;
}

Sha256Digest sha256(std::span<const unsigned char> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

Sha256Digest sha256(std::string_view text) {
  Sha256 hash;
  hash.update(text);
  return hash.finish();
}

Sha256Digest hmac_sha256(std::span<const unsigned char> key, std::string_view text) {
  // H((K ^ opad) || H((K ^ ipad) || text)), where K is the key filled up with
  // zeros to one block. A longer key would not fit, so its hash stands in for
  // it.
  constexpr unsigned char kInnerPad = 0x36;
  constexpr unsigned char kOuterPad = 0x5c;
  std::array<unsigned char, kSha256BlockSize> padded_key{};
  if (key.size() > padded_key.size()) {
    Sha256Digest hashed_key = sha256(key);
    std::copy(hashed_key.begin(), hashed_key.end(), padded_key.begin());
    wipe_secret(hashed_key);
  } else {
    std::copy(key.begin(), key.end(), padded_key.begin());
  }

  Sha256 hash;
  for (unsigned char& byte : padded_key) byte ^= kInnerPad;
  hash.update(padded_key);
  hash.update(text);
  const Sha256Digest inner = hash.finish();

  // XOR with both pads takes the inner pad off and puts the outer one on.
  for (unsigned char& byte : padded_key) byte ^= kInnerPad ^ kOuterPad;
  hash.update(padded_key);
  hash.update(inner);
  wipe_secret(padded_key);
  return hash.finish();
}

}  // namespace quorimal
