/*
 * Cuts a mode string into words and sorts them into a ModeWords; a malformed EXPIRE ends up among
 * the unknown words and does not stop the reading.
 */
#include "common/mode_words.h"

#include "common/ascii.h"

namespace quorimal {
namespace {

// The days of a word EXPIRE=DAYS (EXPIRE in any case, DAYS from 1 to 3650).
std::optional<int> expire_days(std::string_view word) {
  constexpr std::string_view kPrefix = "EXPIRE=";
  if (word.size() <= kPrefix.size() ||
      !equal_ignoring_case(word.substr(0, kPrefix.size()), kPrefix))
    return std::nullopt;
  int days = 0;
  for (char c : word.substr(kPrefix.size())) {
    // The bound is tested before each further digit, so days never passes 36509 and cannot
    // overflow: 99999 is refused at its fifth digit, when days is 9999.
    if (c < '0' || c > '9' || days > 3650) return std::nullopt;
    days = days * 10 + (c - '0');
  }
  if (days < 1 || days > 3650) return std::nullopt;
  return days;
}

}  // namespace

ModeWords read_mode_words(std::string_view words) {
  ModeWords mode;
  constexpr std::string_view kSeparators = " \t\r\n";
  for (;;) {
    const std::size_t start = words.find_first_not_of(kSeparators);
    if (start == std::string_view::npos) break;
    words.remove_prefix(start);
    // For a last word with no separator after it this is npos: substr then takes the rest, and the
    // loop must end before remove_prefix.
    const std::size_t end = words.find_first_of(kSeparators);
    const std::string_view word = words.substr(0, end);
    if (equal_ignoring_case(word, "CONFIRM")) {
      mode.confirm = true;
    } else if (equal_ignoring_case(word, "SECURE")) {
      mode.secure = mode.confirm = true;
    } else if (const std::optional<int> days = expire_days(word)) {
      // A later EXPIRE replaces an earlier one; EXPIRE=3 gives 259200 seconds.
      mode.lifetime = static_cast<std::time_t>(*days) * 24 * 60 * 60;
    } else {
      mode.unknown.emplace_back(word);
    }
    if (end == std::string_view::npos) break;
    words.remove_prefix(end);
  }
  return mode;
}

}  // namespace quorimal
