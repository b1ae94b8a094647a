#include "platform/closing_batch.h"

#include <sys/resource.h>

#include <algorithm>

namespace quorimal {

namespace {

// Few enough that even a low limit on open files leaves room for the rest
// of the run; enough to save nearly every close.
constexpr int kMostHeld = 64;

}  // namespace

ClosingBatch::ClosingBatch(Directory& dir) : dir_(dir) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // A quarter of the limit at most: under a low limit, few or none are
    // held back.
    most_ = static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 4, 1, kMostHeld));
  } else {
    most_ = kMostHeld;
  }
}

void ClosingBatch::close_later(int fd) {
  if (fd < 0) return;
  if (most_ <= 1) {
    dir_.close_file(fd);
    return;
  }
  if (held_ >= most_) close_all();
  if (row_count_ > 0 && fd == rows_[row_count_ - 1].last + 1) {
    ++rows_[row_count_ - 1].last;
  } else {
    if (row_count_ == rows_.size()) close_all();
    rows_[row_count_++] = Row{fd, fd};
  }
  ++held_;
}

void ClosingBatch::close_all() {
  for (unsigned i = 0; i < row_count_; ++i) dir_.close_files(rows_[i].first, rows_[i].last);
  row_count_ = 0;
  held_ = 0;
}

}  // namespace quorimal
