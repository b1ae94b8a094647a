// Runs the built quorimal the way the mail gateway does: in a scratch list
// directory, with real files, capturing the console, the error stream and
// the exit status.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace quorimal_test {

struct RunResult {
  int status = -1;         // exit status, or -1 if the program did not exit
  int signal = 0;          // the signal that ended it, if any
  bool timed_out = false;  // it ran past its time and was killed
  double seconds = 0;      // how long it ran
  std::string out;         // standard output
  std::string err;         // standard error
};

// Limits for one run.
struct RunLimits {
  // A run still going after this long is killed (a hang fails the test
  // instead of stalling the suite).
  int timeout_seconds = 30;
  // When not negative, the largest file the run may write (RLIMIT_FSIZE),
  // with SIGXFSZ ignored, so that writes past it fail with EFBIG. Set in the
  // test process around the start of the run: not for concurrent runs.
  long long file_size_limit = -1;
};

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  void remove(const std::string& name) const;
  void make_dir(const std::string& name) const;
  void make_fifo(const std::string& name) const;
  // Entry names of the directory, sorted.
  std::vector<std::string> entries() const;

  // Writes FUNCTION.REQ with an Apparently-From: header (LF line ends).
  void request(const std::string& sender, const std::string& body) const;

  // Runs quorimal here with the given arguments. The environment is the
  // test's own with QUORIMAL removed, plus `env`.
  // Safe to call from several threads at once (without a file size limit).
  RunResult run(const std::vector<std::string>& args = {},
                const std::map<std::string, std::string>& env = {},
                const RunLimits& limits = {}) const;

 private:
  std::string path_;
};

// "a\nb\n" -> "a\r\nb\r\n": what the program writes for a text.
std::string crlf(const std::string& text);

// The reply's greeting when there is no QUORIMAL.TXT.
std::string long_greeting(const std::string& sender);

// The reply's greeting after the text of QUORIMAL.TXT.
std::string short_greeting(const std::string& sender);

// The built-in help text, as it stands in a reply.
std::string builtin_help();

// A command line quoted into the reply: CR LF, ">", the line, CR LF.
std::string quote_line(const std::string& line);

// The start banner, as every run writes it to standard error.
std::string banner();

// Standard error after a fatal error with `message`: the banner, the
// "Error!" line and the usage note.
std::string fatal_stderr(const std::string& message);

// The lines of QUORIMAL.LOG in `dir` without their time stamps: for each
// line, what follows "MM-DD-YY  HH:MM:SS  ", as in "Userid: a@b, command:
// help ". A line whose stamp has another shape, or that does not end in
// CR LF, is given as "BAD LINE: " and the line, so that a comparison fails.
std::vector<std::string> log_entries(const ScratchDir& dir);

// The time stamps of the lines of QUORIMAL.LOG, as written.
std::vector<std::string> log_stamps(const ScratchDir& dir);

// Calls `f` on every case, each on its own thread, and gives the results in
// the order of the cases. The fatal ends pause for 2 seconds each: run side
// by side, a table of them takes 2 seconds.
template <typename Case, typename F>
auto concurrently(const std::vector<Case>& cases, F f) {
  using Result = decltype(f(cases.front()));
  std::vector<std::future<Result>> running;
  for (const Case& c : cases) running.push_back(std::async(std::launch::async, f, std::cref(c)));
  std::vector<Result> results;
  for (auto& r : running) results.push_back(r.get());
  return results;
}

// A run that ends through fatal_error: what it is given and what it leaves.
struct FatalCase {
  std::string name;
  std::function<void(const ScratchDir&)> setup;  // lays out the directory
  std::vector<std::string> args;
  std::string message;               // the text after "Error! "
  std::string out;                   // standard output
  std::vector<std::string> entries;  // the directory's entries afterwards, sorted
  std::string reply;                 // the reply file's bytes afterwards, when it is a file
  std::string reply_name = "FUNCTION.REP";
  std::map<std::string, std::string> env = {};
  std::string warnings = "";  // standard error between the banner and "Error!"
};

// Runs every case in a scratch directory of its own, side by side, and
// checks: status 1 after the 2-second pause, the banner, the warnings, the
// message and the usage note on standard error, standard output, the entries
// and the reply.
void expect_fatal_ends(const std::vector<FatalCase>& cases);

}  // namespace quorimal_test
