/*
 * Checks an address against ban patterns held as plain text, with nothing compiled or kept between
 * calls. read_ban_file supplies the text under a size cap; is_banned walks it line by line and
 * hands each pattern to matches_pattern, stopping at the first match.
 */
#include "gateway/ban_list.h"

#include <cerrno>
#include <cstring>

#include "common/ascii.h"
#include "common/file_io.h"

namespace quorimal::gateway {

bool matches_pattern(std::string_view pattern, std::string_view address) {
  // The classic two-cursor match: on a mismatch, go back to just after the
  // last `*` and let it take one more character.
  std::size_t p = 0;
  std::size_t a = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (a < address.size()) {
    // The star is tested before the literal comparison, so a `*` in the pattern stays a wildcard
    // even when the address has a `*` there.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = a;
    } else if (p < pattern.size() && fold_ascii(pattern[p]) == fold_ascii(address[a])) {
      ++p;
      ++a;
    } else if (star != std::string_view::npos) {
      // `*ab` on `aab`: `b` fails against the second `a`, so resume becomes 1 and `ab` is matched
      // from there.
      p = star + 1;
      a = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_banned(std::string_view ban_text, std::string_view address) {
  while (!ban_text.empty()) {
    const std::size_t end = ban_text.find('\n');
    std::string_view line = ban_text.substr(0, end);
    // A last line without a newline empties ban_text, which ends the loop.
    ban_text = end == std::string_view::npos ? std::string_view{} : ban_text.substr(end + 1);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (matches_pattern(line, address)) return true;
  }
  return false;
}

bool read_ban_file(const std::string& path, std::string& text, Error* error) {
  if (!read_file(path.c_str(), kMaxBanFileSize, text))
    return set_error(error, errno,
                     "cannot read the ban file " + path + ": " + std::strerror(errno));
  if (text.size() > kMaxBanFileSize)
    return set_error(error, 0, "the ban file " + path + " is larger than 1 MiB");
  return true;
}

}  // namespace quorimal::gateway
