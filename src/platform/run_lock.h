// Serialises runs in one list directory. Every list update goes through the
// one work file of the directory, so two runs at once (two deliveries, or a
// delivery and an operator's command) must take turns. The lock is an
// exclusive flock on the directory itself: it needs no lock file that could
// be mistaken for a list, works in a read-only directory, and the kernel
// frees it when a run dies. A user who may write and search the directory
// but not read it (mode 0333) cannot open it to lock it; such a run locks
// the file QUORIMAL.LCK instead, and every run that can open that file
// takes its lock too, so the two kinds of runs exclude each other.
#pragma once

#include "common/unique_fd.h"

namespace quorimal {

class RunLock {
 public:
  // Waits for the lock on the current directory. Returns false when no lock
  // can be taken there.
  bool acquire();

 private:
  UniqueFd directory_;
  UniqueFd lock_file_;
};

}  // namespace quorimal
