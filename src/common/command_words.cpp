#include "common/command_words.h"

#include <algorithm>

#include "common/ascii.h"

namespace quorimal {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The next word of `line` at or after `at`, which it moves past the word.
std::string_view next_word(std::string_view line, std::size_t& at) {
  while (at < line.size() && is_blank(line[at])) ++at;
  const std::size_t start = at;
  while (at < line.size() && !is_blank(line[at])) ++at;
  return line.substr(start, at - start);
}

// True when `word` is `command` or an abbreviation of it that keeps at
// least the letters that tell it (and three letters at the least, so that
// "su" and "he" stay words of a sentence).
bool abbreviates(std::string_view word, const CommandWord& command) {
  const std::size_t least = std::min<std::size_t>(3, command.word.size());
  return word.size() >= std::max(least, command.letters) && word.size() <= command.word.size() &&
         equal_ignoring_case(word, command.word.substr(0, word.size()));
}

}  // namespace

CommandCode command_code(std::string_view word) {
  for (const CommandWord& command : kCommandWords) {
    if (word.size() >= command.letters &&
        equal_ignoring_case(word.substr(0, command.letters),
                            command.word.substr(0, command.letters)))
      return command.code;
  }
  return CommandCode::CMD_OTHER;
}

bool is_confirmation_number(std::string_view word) {
  return (word.size() == 8 || word.size() == 16) &&
         std::all_of(word.begin(), word.end(), is_hex_digit);
}

bool is_typed_command(std::string_view line) {
  if (line.size() > kMaxCommandLine) return false;
  std::size_t at = 0;
  const std::string_view word = next_word(line, at);
  const std::string_view argument = next_word(line, at);
  if (!next_word(line, at).empty()) return false;
  const auto command = std::find_if(kCommandWords.begin(), kCommandWords.end(),
                                    [&](const CommandWord& c) { return abbreviates(word, c); });
  if (command == kCommandWords.end()) return false;
  switch (command->argument) {
    case CommandArgument::kNothing:
      return argument.empty();
    case CommandArgument::kWord:
      return true;
    case CommandArgument::kAddress:
      return argument.find('@') != std::string_view::npos;
    case CommandArgument::kNumber:
      return argument.empty() || is_confirmation_number(argument);
    case CommandArgument::kNotTyped:
      break;
  }
  return false;
}

}  // namespace quorimal
