// Serialises runs in one list directory. Every list update goes through the
// one work file of the directory, so two runs at once (two deliveries, or a
// delivery and an operator's command) must take turns. The lock is an
// exclusive flock on the directory itself: it needs no lock file that could
// be mistaken for a list, works in a read-only directory, and the kernel
// frees it when a run dies.
#pragma once

namespace quorimal {

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Waits for the lock on the current directory. Returns false when no lock
  // can be taken there; the run then goes on without one.
  bool acquire();

 private:
  int fd_ = -1;
};

}  // namespace quorimal
