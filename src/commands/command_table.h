// The commands the program knows, and the one entry that carries every
// command out, whether it comes from the request body or the command line.
#pragma once

#include <string>

#include "commands/run_state.h"
#include "common/command_words.h"

namespace quorimal {

// One command as it reaches execution.
struct CommandLine {
  std::string word;          // first word, as typed
  std::string raw_argument;  // second word, as typed: ADDRESS takes it whole
  std::string argument;      // second word reduced to a plain list name
};

// A command is known by the first three letters of its word, in any case
// ("?" and "-" by one character): SUBMIT is SUBSCRIBE, DISPLAY is DISCONNECT.
// The words are those of common/command_words.h.
CommandCode classify_command(const char* word);

// Logs the command, then answers it in the reply and carries it out. The
// word and the argument are taken as received; the log shows them so.
void execute_command(RunState& run, CommandLine command);

}  // namespace quorimal
