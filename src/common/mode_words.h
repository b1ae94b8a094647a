// The words of quorimal's mode: the variable QUORIMAL that quorimal reads,
// and the gateway's `mode` setting that becomes it. One reading for every
// program, so that the gateway and quorimal-admin refuse exactly the words
// quorimal would run without.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorimal {

// The words quorimal knows, as an operator's message names them.
inline constexpr std::string_view kKnownModeWords = "CONFIRM, SECURE, EXPIRE=DAYS (1 to 3650)";

struct ModeWords {
  bool confirm = false;  // CONFIRM, or SECURE
  bool secure = false;   // SECURE
  // EXPIRE=DAYS: how long a number of secure mode confirms; none: the
  // built-in lifetime.
  std::optional<std::time_t> lifetime;
  // Every other word, in the order given.
  std::vector<std::string> unknown;
};

// Reads words separated by blanks, tabs and line ends: CONFIRM, SECURE and
// EXPIRE=DAYS (DAYS from 1 to 3650), each in any case.
ModeWords read_mode_words(std::string_view words);

}  // namespace quorimal
