// Where a run's own messages go, apart from the reply: the console, which
// shows a person watching the run what it does (the commands it reads), and
// the error stream, which carries the warnings and the temporary-failure
// lines the gateway looks for. quorimal hands its standard output and
// standard error; a harness that answers many requests in one process hands
// streams of its own.
#pragma once

#include <cstdio>

namespace quorimal {

struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

}  // namespace quorimal
