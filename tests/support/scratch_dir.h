// A scratch directory for one test: made under TMPDIR (else /tmp), removed
// with everything in it when the test is done. Unit tests, end-to-end tests
// and fuzz targets all work in these.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/launcher.h"

namespace quorimal_test {

// Limits for one run.
struct RunLimits {
  // A run still going after this long is killed.
  int timeout_seconds = 30;
  // When not negative, the largest file the run may write (RLIMIT_FSIZE),
  // with SIGXFSZ ignored, so that writes past it fail with EFBIG.
  long long file_size_limit = -1;
};

// Removes `path` and, for a directory, everything below it (write bits are
// given back first, so read-only test layouts go too).
void remove_tree(const std::string& path);

// The directory scratch directories are made in: TMPDIR, else /tmp.
std::string temporary_base();

class ScratchDir {
 public:
  // Made in temporary_base(), or in `base` when it is given.
  explicit ScratchDir(const std::string& base = "");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& content) const;
  // The file's bytes, or "<missing>" when it cannot be read.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  void remove(const std::string& name) const;
  void make_dir(const std::string& name) const;
  void make_fifo(const std::string& name) const;
  // Entry names of the directory, sorted.
  std::vector<std::string> entries() const;

  // Writes FUNCTION.REQ with an Apparently-From: header (LF line ends).
  void request(const std::string& sender, const std::string& body) const;

  // Runs the built quorimal here with the given arguments, as the gateway
  // does. The environment is the test's own without QUORIMAL, plus `env`.
  // Safe to call from several threads at once.
  RunResult run(const std::vector<std::string>& args = {},
                const std::map<std::string, std::string>& env = {},
                const RunLimits& limits = {}) const;

 private:
  std::string path_;
};

// Makes `dir` the current directory for the life of this object, then goes
// back: for unit tests of code that works in the current directory.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  int home_ = -1;
};

}  // namespace quorimal_test
