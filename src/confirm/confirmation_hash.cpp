/*
 * Computes the hash a byte at a time from a 256-entry table that the compiler builds, so no run
 * spends time filling it.
 */
#include "confirm/confirmation_hash.h"

#include <array>

namespace quorimal {

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int step = 0; step < 8; ++step)
      value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

}  // namespace

std::uint32_t confirmation_hash(std::string_view text) {
  // Starting from all ones, empty text skips the loop and gives 0xFFFFFFFF.
  std::uint32_t r = 0xFFFFFFFFu;
  for (char c : text) r = kCrcTable[(r ^ static_cast<unsigned char>(c)) & 0xFF] ^ (r >> 8);
  return r;
}

}  // namespace quorimal
