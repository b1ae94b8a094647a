// What the fuzz targets of quorimal's own code share: the list directory of
// each input is a MemoryDirectory, made afresh for it, so that every input
// starts from the same files, no input depends on the ones before it, and
// no input costs a system call for its files.
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "sanitizer_options.h"
#include "support/memory_directory.h"

namespace quorimal_fuzz {

// Stops the run with a message where the sanitizers report, which stays the
// fuzzer's error stream under -close_fd_mask; libFuzzer keeps the input that
// got here.
[[noreturn]] inline void violated(const std::string& what) {
  __sanitizer_report_error_summary(("property violated: " + what).c_str());
  std::abort();
}

// The console of every run: the echo of the commands, the banner and the
// warnings go, buffered, nowhere (a failed property and the sanitizers
// still report on the process's error stream). The log's stamps are made
// in UTC, so that no stamp asks the system for its time zone file.
inline quorimal::Console fuzz_console() {
  static std::FILE* const null = [] {
    ::setenv("TZ", "UTC0", 1);
    return std::fopen("/dev/null", "we");
  }();
  if (null == nullptr) violated("cannot open /dev/null");
  return quorimal::Console{null, null};
}

// A directory of this input, holding nothing yet.
class FuzzDirectory : public quorimal_test::MemoryDirectory {
 public:
  FuzzDirectory() : MemoryDirectory(fuzz_console()) {}
  ~FuzzDirectory() override {
    // Every file the run opened is closed when it ends.
    if (open_count() != 0) violated("a file was left open");
  }
};

}  // namespace quorimal_fuzz
