// The operator's ban file: senders the gateway never answers. One address
// pattern per line, `*` standing for any run of characters, letter case
// ignored; blank lines and lines beginning with `#` are ignored.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace quorimal::gateway {

// Ban files larger than this are refused (a mistake, not a list of patterns).
inline constexpr std::size_t kMaxBanFileSize = 1024 * 1024;

// True when `address` matches one of the patterns of `ban_text`.
bool is_banned(std::string_view ban_text, std::string_view address);

// True when `address` matches `pattern` (`*` any run, case-blind). The work
// is at most the product of the two lengths, whatever the pattern: no
// backtracking blow-up.
bool matches_pattern(std::string_view pattern, std::string_view address);

// Reads the ban file into `text`. False, with the reason, when it cannot be
// read or is larger than kMaxBanFileSize.
bool read_ban_file(const std::string& path, std::string& text, Error* error);

}  // namespace quorimal::gateway
