// What the fuzz targets share: one scratch directory per process, the
// current directory while an input runs and emptied before each, so that
// every run starts from the same files and no input depends on the ones
// before it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch_dir.h"

namespace quorimal_fuzz {

// Stops the run with a message where the sanitizers report, which stays the
// fuzzer's error stream under -close_fd_mask; libFuzzer keeps the input that
// got here.
[[noreturn]] inline void violated(const std::string& what) {
  __sanitizer_report_error_summary(("property violated: " + what).c_str());
  std::abort();
}

inline std::vector<std::string> entries() {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(".")) {
    while (const dirent* e = ::readdir(d)) {
      std::string_view name(e->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// Removes every entry of the current directory.
inline void empty_directory() {
  for (const std::string& name : entries()) quorimal_test::remove_tree(name);
}

inline void write_file(const char* name, std::string_view content) {
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) violated(std::string("cannot create ") + name);
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n <= 0) violated(std::string("cannot write ") + name);
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

inline std::string read_file(const char* name) {
  std::string content;
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    content.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return content;
}

inline bool exists(const char* name) {
  struct stat st {};
  return ::lstat(name, &st) == 0;
}

// The scratch directory of this process, on a memory file system when there
// is one: every list update syncs to disk. Made once, at start-up, where
// standard output, on which the program echoes every command, is also sent
// to /dev/null. The error stream stays, as libFuzzer and the sanitizers
// report there (run with -close_fd_mask=2 to hide the program's banner and
// warnings).
class ScratchDirectory {
 public:
  static ScratchDirectory& instance() {
    static ScratchDirectory dir;
    return dir;
  }
  const std::string& path() const { return dir_.path(); }

 private:
  ScratchDirectory() : dir_(base()) {}
  // In memory where there is a RAM file system: the fuzzer writes files at
  // every input.
  static std::string base() {
    const char* chosen = std::getenv("QUORIMAL_FUZZ_DIR");
    if (chosen != nullptr && *chosen != '\0') return chosen;
    return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : quorimal_test::temporary_base();
  }
  quorimal_test::ScratchDir dir_;
};

inline void start_up() {
  ScratchDirectory::instance();
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
}

// Works in the scratch directory for the time of one input and then goes
// back, so that libFuzzer's corpus and artifact paths, relative to where it
// was started, stay valid.
class InScratchDirectory {
 public:
  InScratchDirectory() : home_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (::chdir(ScratchDirectory::instance().path().c_str()) != 0)
      violated("cannot enter the scratch directory");
  }
  ~InScratchDirectory() {
    if (home_ >= 0) {
      if (::fchdir(home_) != 0) violated("cannot leave the scratch directory");
      ::close(home_);
    }
  }
  InScratchDirectory(const InScratchDirectory&) = delete;
  InScratchDirectory& operator=(const InScratchDirectory&) = delete;

 private:
  int home_;
};

}  // namespace quorimal_fuzz
