// Letter case as the program knows it: the ASCII letters A to Z and a to z
// only; every other byte, bytes above 127 included, is left as it is.
#pragma once

#include <string>
#include <string_view>

namespace quorimal {

// One unsigned comparison tells a letter: a byte below 'A' wraps round to a
// large number.
inline char fold_ascii(char c) {
  return static_cast<unsigned char>(c - 'A') < 26 ? static_cast<char>(c + 32) : c;
}
inline char upper_ascii(char c) {
  return static_cast<unsigned char>(c - 'a') < 26 ? static_cast<char>(c - 32) : c;
}

// `text` with A to Z made a to z.
inline std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold_ascii(c);
  return out;
}

inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  return true;
}

}  // namespace quorimal
