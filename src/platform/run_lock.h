// Serialises runs in one list directory. Every list update goes through the
// one work file of the directory, so two runs at once (two deliveries, or a
// delivery and an operator's command) must take turns. The lock is an
// exclusive flock on the directory itself: it needs no lock file that could
// be mistaken for a list, works in a read-only directory, and the kernel
// frees it when a run dies.
//
// A user who may write and search the directory but not read it (mode 0333)
// cannot open it to lock it; such a run locks the file QUORIMAL.LCK
// instead, making it when missing. A run that can open the directory locks
// that file as well whenever it is there, and makes it first where the
// directory's permission bits let some users write it without reading it
// (so the two kinds of runs never miss each other, not even before the
// first run of the other kind). The file is made readable by everyone, for
// every kind of run to lock it.
//
// A run that cannot take the lock must change nothing: were it to go on,
// two runs could rewrite one list at once and lose members. So acquire()
// fails when the directory cannot be locked and QUORIMAL.LCK cannot be made
// or locked, and also when the directory is locked but a QUORIMAL.LCK is
// there that cannot be opened and locked (a directory, a link, a file the
// run may not read): other runs may be relying on it.
#pragma once

#include "common/unique_fd.h"

namespace quorimal {

inline constexpr const char* kLockFileName = "QUORIMAL.LCK";

class RunLock {
 public:
  // Waits for the lock on the current directory. Returns 0 once it is held,
  // else the errno of the step that failed; failed_on() then names what
  // could not be locked.
  int acquire();
  const char* failed_on() const { return failed_on_; }

 private:
  // Locks QUORIMAL.LCK, making it first when it is missing and `make`.
  int lock_file(bool make);

  UniqueFd directory_;
  UniqueFd lock_file_;
  const char* failed_on_ = "";
};

}  // namespace quorimal
