// Starting the programs under test the way the mail gateway and an operator
// do: in a directory, with arguments and an environment, as an unprivileged
// user when the tests run as root, with a file-size limit, or held back to
// start many at the same instant. One launcher for every test.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace quorimal_test {

// Exit statuses of a child that never became the program.
inline constexpr int kCannotDropPrivileges = 124;
inline constexpr int kCannotEnterDirectory = 125;
inline constexpr int kCannotExec = 127;

// The user and group a root test drops to, so that permission bits count.
inline constexpr uid_t kNobody = 65534;

struct Launch {
  std::string program = "";            // absolute path; empty: the built quorimal
  std::string dir = "";                // where the run works
  std::vector<std::string> args = {};  // arguments after the program's name
  // Added to the test's own environment, from which QUORIMAL is removed;
  // with `clean_environment`, the whole environment.
  std::map<std::string, std::string> env = {};
  bool clean_environment = false;
  // When set, the child waits before it becomes the program until every
  // copy of the write end of this pipe is closed (see Gate), so that many
  // runs start at the same instant.
  int gate_read = -1;
  int gate_write = -1;
  // When root, run as uid and gid 65534, from a copy of the program that
  // user can reach wherever the build tree is.
  bool as_nobody = false;
  long long file_size_limit = -1;  // RLIMIT_FSIZE, with SIGXFSZ ignored
  // Receives standard output and error for start_program (run_program
  // captures them instead).
  std::string output = "/dev/null";
  std::string input = "/dev/null";  // standard input
};

struct Ended {
  int status = -1;  // exit status, or -1 when a signal ended the run
  int signal = 0;
};

struct RunResult {
  int status = -1;         // exit status, or -1 if the program did not exit
  int signal = 0;          // the signal that ended it, if any
  bool timed_out = false;  // it ran past its time and was killed
  double seconds = 0;      // how long it ran
  std::string out;         // standard output
  std::string err;         // standard error
};

// Starts the program as `launch` says and returns its process id.
pid_t start_program(const Launch& launch);
inline pid_t start_quorimal(const Launch& launch) { return start_program(launch); }
Ended wait_for(pid_t pid);

// Runs the program to its end, capturing standard output and error; a run
// still going after `timeout_seconds` is killed (a hang fails the test
// instead of stalling the suite). Safe to call from several threads.
RunResult run_program(const Launch& launch, int timeout_seconds = 30);

// A copy of `program` that uid 65534 can run, made once per test process in
// a directory of mode 0755 (the build tree may lie where that user cannot
// go); `program` itself when the tests do not run as root.
std::string program_for_nobody(const std::string& program);

// The environment that makes every read of the files named in `names`
// (without directories, separated by ':'; "." for the run's directory
// listing) fail with EIO, as on a failing disk: a library preloaded into
// the program (support/read_fault.cpp). For a Launch that runs as_nobody,
// pass as_nobody here too.
std::map<std::string, std::string> read_fault_environment(const std::string& names,
                                                          bool as_nobody = false);

// True when uid 65534 can enter `dir` (tests that drop privileges need it).
bool nobody_can_enter(const std::string& dir);

// Holds runs back until open() is called: each Launch given the gate's ends
// waits for it.
class Gate {
 public:
  Gate();
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void hold(Launch& launch) const;
  void open();

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace quorimal_test
