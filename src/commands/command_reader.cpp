#include "commands/command_reader.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/command_words.h"

namespace quorimal {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t'; }

// The next blank- or tab-separated word at or after `cursor`.
std::string_view next_word(const char*& cursor) {
  while (is_separator(*cursor)) ++cursor;
  const char* start = cursor;
  while (*cursor != '\0' && !is_separator(*cursor)) ++cursor;
  std::string_view word(start, static_cast<std::size_t>(cursor - start));
  if (*cursor != '\0') ++cursor;  // the separator that ended the word
  return word;
}

std::string plain_name(std::string_view token) {
  std::size_t cut = token.find_last_of(":/\\");
  if (cut != std::string_view::npos) token.remove_prefix(cut + 1);
  std::string name(token.substr(0, token.find('.')));
  for (char& c : name)
    if (c == '?' || c == '*') c = '_';
  return name;
}

}  // namespace

CommandLine split_command_line(const char* line) {
  CommandLine parts;
  parts.word = next_word(line);
  parts.raw_argument = next_word(line);
  parts.argument = plain_name(parts.raw_argument);
  return parts;
}

void process_commands(RunState& run) {
  // Command lines are read in pieces of at most 255 characters: a longer
  // line is executed as several command lines.
  std::array<char, kMaxCommandLine + 1> line{};
  while (!run.request.at_end()) {
    // The reader has dropped every CR already; only the LF is left to cut.
    run.request.read_line(line.data(), line.size());
    std::size_t n = std::strlen(line.data());
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (n == 0) continue;

    // The line as far as its first NUL, as a C string ends.
    const std::string_view echo(line.data());
    run.reply.write("\n>");
    run.reply.write(echo);
    run.reply.write("\n");
    std::FILE* out = run.dir.console().out;
    std::fputc('>', out);
    std::fwrite(echo.data(), 1, echo.size(), out);
    std::fputc('\n', out);

    execute_command(run, split_command_line(line.data()));
  }
}

}  // namespace quorimal
