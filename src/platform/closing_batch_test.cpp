#include "platform/closing_batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "platform/real_directory.h"

namespace quorimal {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

// Descriptors handed in close, in rows or one by one, and a descriptor the
// batch was not given stays open even where it breaks a row in the middle.
TEST(ClosingBatch, ClosesWhatItWasGivenAndNothingElse) {
  std::vector<int> given;
  std::vector<int> kept;
  {
    RealDirectory dir;
    ClosingBatch batch(dir);
    for (int i = 0; i < 200; ++i) {
      int fd = open_null();
      if (i % 7 == 3) {
        kept.push_back(fd);  // held by someone else: the next row starts after it
        continue;
      }
      batch.close_later(fd);
      given.push_back(fd);
    }
    batch.close_later(-1);  // nothing open: ignored
  }
  // Numbers come round again once closed: what is open now is what was kept.
  const std::set<int> kept_numbers(kept.begin(), kept.end());
  for (int fd : given)
    if (kept_numbers.count(fd) == 0) {
      EXPECT_FALSE(is_open(fd)) << fd;
    }
  for (int fd : kept) {
    EXPECT_TRUE(is_open(fd)) << fd;
    ::close(fd);
  }
}

// A walk holds only a few files at a time: the numbers it gets stay low.
TEST(ClosingBatch, HoldsFewFilesAtOnce) {
  RealDirectory dir;
  ClosingBatch batch(dir);
  int highest = 0;
  for (int i = 0; i < 1000; ++i) {
    int fd = open_null();
    highest = std::max(highest, fd);
    batch.close_later(fd);
  }
  batch.close_all();
  EXPECT_LT(highest, 3 + 64 + 16);
}

}  // namespace
}  // namespace quorimal
