// The activity log QUORIMAL.LOG: one line for every command, appended.
#pragma once

#include <string>

namespace quorimal {

struct RunState;

// Appends "date  time  Userid: sender, command: word argument". A log that
// cannot be written does not stop the command; the run warns once.
void log_command(RunState& run, const std::string& word, const std::string& argument);

}  // namespace quorimal
