// The name of a list as the gateway takes it from its command line and an
// address: posts, bounces, list header fields and address commands put it
// into file names, addresses and header fields as it stands, so it is held
// to letters, digits, '-' and '_' (no dot, no blank, no '/').
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace quorimal::gateway {

inline constexpr std::size_t kMaxListName = 64;

inline bool is_list_name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_';
}

// 1 to kMaxListName of is_list_name_char.
inline bool is_list_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxListName &&
         std::all_of(name.begin(), name.end(), is_list_name_char);
}

}  // namespace quorimal::gateway
