// The commands the program knows, and the one entry that carries every
// command out, whether it comes from the request body or the command line.
#pragma once

#include <cstdint>
#include <string>

#include "commands/run_state.h"

namespace quorimal {

// One command as it reaches execution.
struct CommandLine {
  std::string word;          // first word, as typed
  std::string raw_argument;  // second word, as typed: ADDRESS takes it whole
  std::string argument;      // second word reduced to a plain list name
};

enum class CommandCode : std::uint8_t {
  CMD_HELP = 0,
  CMD_INDEX = 1,
  CMD_FAQ = 2,
  CMD_SUB = 3,
  CMD_UNS = 4,
  CMD_QUERY = 5,
  CMD_QUIT = 6,
  CMD_DISCONNECT = 7,
  CMD_SET = 8,
  CMD_TEARLINE = 9,
  CMD_REV = 10,
  CMD_ADDRESS = 11,
  CMD_CONFIRM = 12,
  CMD_OTHER = 13,
};

// A command is known by the first three letters of its word, in any case
// ("?" and "-" by one character): SUBMIT is SUBSCRIBE, DISPLAY is DISCONNECT.
CommandCode classify_command(const char* word);

// Logs the command, then answers it in the reply and carries it out. The
// word and the argument are taken as received; the log shows them so.
void execute_command(RunState& run, CommandLine command);

}  // namespace quorimal
