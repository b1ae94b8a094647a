// Runs the built quorimal the way the mail gateway does: in a scratch list
// directory, with real files, capturing the console, the error stream and
// the exit status.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quorimal_test {

struct RunResult {
  int status = -1;     // exit status, or -1 if the program did not exit
  int signal = 0;      // the signal that ended it, if any
  std::string out;     // standard output
  std::string err;     // standard error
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
  // Entry names of the directory, sorted.
  std::vector<std::string> entries() const;

  // Writes FUNCTION.REQ with an Apparently-From: header (LF line ends).
  void request(const std::string& sender, const std::string& body) const;

  // Runs quorimal here with the given arguments. The environment is the
  // test's own with QUORIMAL removed, plus `env`.
  RunResult run(const std::vector<std::string>& args = {},
                const std::map<std::string, std::string>& env = {}) const;

 private:
  std::string path_;
};

// "a\nb\n" -> "a\r\nb\r\n": what the program writes for a text.
std::string crlf(const std::string& text);

// The reply's greeting when there is no QUORIMAL.TXT.
std::string long_greeting(const std::string& sender);

// The built-in help text, as it stands in a reply.
std::string builtin_help();

}  // namespace quorimal_test
