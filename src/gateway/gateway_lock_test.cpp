/*
 * Runs the lock against real files in a scratch directory, with several lock objects in one
 * process standing for separate deliveries. That works because a flock belongs to the open file,
 * and acquire() opens the path anew for each object. Each wait is zero seconds, which still allows
 * one try before the time-out, so no test sleeps.
 */
#include "gateway/gateway_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include "support/scratch_dir.h"

namespace quorimal::gateway {
namespace {

class GatewayLockTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_ + "/" + kLockFileName; }
  // Must stay above dir_, whose initialiser reads it.
  quorimal_test::ScratchDir scratch_;
  std::string dir_ = scratch_.path();
  std::string path_;
};

TEST_F(GatewayLockTest, OneDeliveryAtATimeAndFreedWithItsOwner) {
  {
    GatewayLock first;
    ASSERT_EQ(first.acquire(path_, 0), GatewayLock::Result::kLocked);
    GatewayLock second;
    EXPECT_EQ(second.acquire(path_, 0), GatewayLock::Result::kTimedOut);
  }
  GatewayLock third;
  EXPECT_EQ(third.acquire(path_, 0), GatewayLock::Result::kLocked);
}

TEST_F(GatewayLockTest, IsNotTheLockQuorimalTakesOnTheDirectory) {
  // quorimal flocks the list directory itself while the gateway holds its
  // lock; the two must not conflict.
  GatewayLock gateway;
  ASSERT_EQ(gateway.acquire(path_, 0), GatewayLock::Result::kLocked);
  const UniqueFd directory(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(directory);
  EXPECT_EQ(::flock(directory.get(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(GatewayLockTest, ReportsAnUnusableLockFile) {
  GatewayLock lock;
  // O_CREAT makes the file but not its missing parent directory, hence ENOENT.
  EXPECT_EQ(lock.acquire(dir_ + "/missing/" + kLockFileName, 0), GatewayLock::Result::kError);
  EXPECT_EQ(lock.error_number(), ENOENT);
}

}  // namespace
}  // namespace quorimal::gateway
