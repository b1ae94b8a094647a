// Runs a program with an argv array and an explicit environment, never
// through a shell, so that nothing in a mail can change which program runs
// or what its arguments mean.
#pragma once

#include <string>
#include <vector>

namespace quorimal::gateway {

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is the absolute path of the program
  std::vector<std::string> env;   // "NAME=value" entries; nothing else is inherited
  std::string input;              // written to the child's standard input, then closed
  bool capture_stdout = false;    // else standard output goes to /dev/null
  // The child's standard error (and standard output when captured) is kept
  // up to this many bytes; the rest is read and dropped so the child never
  // blocks on a full pipe.
  std::size_t output_limit = 16 * 1024;
  // Wall-clock budget of the run in seconds, 0 for none. When it is spent
  // the child gets SIGTERM, and SIGKILL kStopGraceSeconds later.
  int time_limit_seconds = 0;
};

// How long a child stopped for its time budget may take to end after
// SIGTERM before it is killed.
inline constexpr int kStopGraceSeconds = 5;

struct ProcessResult {
  bool started = false;
  int spawn_error = 0;  // errno when the program could not be started
  bool exited = false;  // ended by exit(); otherwise by a signal
  int exit_code = -1;
  int signal = 0;
  std::string output;           // standard error, plus standard output when captured
  bool input_complete = false;  // the child read all of `input`
  bool timed_out = false;       // stopped because its time budget was spent
};

// Starts the program, feeds its input, collects its output and waits for
// it to end. The child gets default dispositions for SIGPIPE and SIGCHLD
// (others the gateway ignores, such as SIGXFSZ, stay ignored) and the
// gateway's current directory. The gateway's ends of the pipes are
// non-blocking and polled together with a pidfd of the child, so a child
// that writes much before it reads, or reads nothing at all, can never hold
// the gateway up, and its end is noticed at once (needs Linux 5.3 or later;
// without a pidfd the start counts as failed).
ProcessResult run_process(const ProcessSpec& spec);

}  // namespace quorimal::gateway
