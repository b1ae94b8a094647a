// What the end-to-end tests of quorimal share: the texts it writes, its
// activity log read back, and runs side by side. Scratch directories and the
// launcher are in support/.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "support/launcher.h"
#include "support/scratch_dir.h"

namespace quorimal_test {

// "a\nb\n" -> "a\r\nb\r\n": what the program writes for a text.
std::string crlf(const std::string& text);

// The reply's greeting when there is no QUORIMAL.TXT.
std::string long_greeting(const std::string& sender);

// The reply's greeting after the text of QUORIMAL.TXT.
std::string short_greeting(const std::string& sender);

// The built-in help text, as it stands in a reply.
std::string builtin_help();

// What SUBSCRIBE answers in confirmation mode, with the number it gives.
std::string number_reply(const std::string& list, const std::string& number);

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
