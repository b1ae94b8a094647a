// Closing the files of a long walk in batches. A QUERY opens every list of
// the directory, one after the other, and in a directory of many small lists
// the close after each one is a third of its system calls. The kernel hands
// out the lowest free descriptor, so a walk that closes nothing in between
// gets its descriptors in rows of consecutive numbers, broken only where the
// run holds some other file open; each row is closed by one close_range(2)
// (Directory::close_files). Only what was handed in is ever closed.
#pragma once

#include <array>

#include "platform/directory.h"

namespace quorimal {

class ClosingBatch {
 public:
  // For files opened in `dir`.
  explicit ClosingBatch(Directory& dir);
  ClosingBatch(const ClosingBatch&) = delete;
  ClosingBatch& operator=(const ClosingBatch&) = delete;
  ~ClosingBatch() { close_all(); }

  // Takes over `fd`, which nothing else uses any more, and closes it with
  // the others of its row, at the latest when the batch is destroyed.
  void close_later(int fd);
  void close_all();

 private:
  struct Row {
    int first;
    int last;
  };
  Directory& dir_;
  std::array<Row, 8> rows_{};
  unsigned row_count_ = 0;
  int held_ = 0;  // descriptors in the rows
  int most_ = 1;  // how many may be held at once: a small part of the process's limit
};

}  // namespace quorimal
