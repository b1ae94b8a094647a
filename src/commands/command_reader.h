// The body of a request: one command per line.
#pragma once

#include "commands/command_table.h"
#include "commands/run_state.h"

namespace quorimal {

// Splits a command line at blanks and tabs into its first two words and
// reduces the second to a plain name: what follows the last ':', '/' or
// '\\', with '?' and '*' made '_', cut at the first '.'. A list name from
// mail can so never name a path or a wildcard.
CommandLine split_command_line(const char* line);

// Quotes, splits and executes every non-empty line of the request body,
// until the end of the request.
void process_commands(RunState& run);

}  // namespace quorimal
