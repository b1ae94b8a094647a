// The program's entry: one run answers one request.
#pragma once

#include <cstdio>
#include <ctime>

#include "confirm/confirmation.h"
#include "platform/directory.h"

namespace quorimal {

struct RunOptions {
  // The pause after a fatal error gives a person at the console time to read
  // it. A harness that drives many runs in one process turns it off.
  bool pause_on_fatal = true;
};

// Answers FUNCTION.REQ of `dir` into FUNCTION.REP and returns the exit
// status: 0 after a normal run, 1 after a fatal error, a refused request, or
// a reply file that could not be written completely. The banner, the
// commands read and the warnings go to the directory's console.
int run_request(Directory& dir, int argc, const char* const* argv, const RunOptions& options = {});

// The options of the variable QUORIMAL.
struct EnvironmentOptions {
  bool confirmation_mode = false;
  bool secure_mode = false;  // SECURE; it switches confirmation_mode on too
  // EXPIRE=DAYS: how long a number of secure mode confirms.
  std::time_t number_lifetime = kSecureNumberLifetime;
};

// Reads the variable QUORIMAL; unknown words draw a warning on `err`.
EnvironmentOptions read_environment_options(std::FILE* err);

}  // namespace quorimal
