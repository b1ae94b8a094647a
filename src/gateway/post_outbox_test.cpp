#include "gateway/post_outbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/scratch_dir.h"

namespace quorimal::gateway {
namespace {

// An outbox in a scratch list directory, with a sendmail that keeps the
// recipients of every call and fails the calls named in the file "fail".
class OutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getcwd(previous_, sizeof previous_), previous_);
    dir_.write("sendmail",
               "#!/bin/sh\n"
               "cat > /dev/null\n"
               "n=$(( $(cat calls 2>/dev/null | wc -l) + 1 ))\n"
               "shift 4\n"
               "echo \"$*\" >> calls\n"
               "grep -qx $n fail 2>/dev/null && exit 75\n"
               "exit 0\n");
    ::chmod(dir_.file("sendmail").c_str(), 0755);
    dir_.write("FANS.ML", "a@example.org\r\nb@example.org\r\nc@example.org\r\n");
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    config_.sendmail_path = dir_.file("sendmail");
    config_.batch_size = 1;
    ASSERT_EQ(store_.open(true, 0, nullptr), PostStore::Open::kLocked);
  }
  void TearDown() override { ASSERT_EQ(::chdir(previous_), 0); }

  quorimal_test::ScratchDir dir_;
  char previous_[4096] = {};
  GatewayConfig config_;
  PostStore store_;
};

// A crash while a progress slot is being written leaves the slot before
// it: the distribution goes on from the batch before, and hands no member
// over twice but the one whose record was cut.
TEST_F(OutboxTest, ACutProgressRecordFallsBackToTheOneBefore) {
  const Outbox outbox(store_, config_);
  std::uint64_t skipped = 0;
  ASSERT_TRUE(outbox.create("0123456789abcdef", "FANS", "fans-bounces@example.org",
                            "Subject: x\n\nx\n", "FANS.ML", 1'800'000'000, skipped, nullptr));
  dir_.write("fail", "3\n");
  Handover first = outbox.send("0123456789abcdef");
  EXPECT_FALSE(first.finished);
  EXPECT_EQ(first.sent_now, 2u);

  // The record of the second batch, cut off by a crash halfway.
  std::string progress = dir_.read("POSTS/0123456789abcdef.sent");
  ASSERT_EQ(progress.size(), 128u);
  const std::size_t newer = progress.find("00000000000000000002 ");
  ASSERT_NE(newer, std::string::npos);
  progress.replace(newer + 30, 34, std::string(34, '\0'));
  dir_.write("POSTS/0123456789abcdef.sent", progress);

  OutboxEntry entry;
  ASSERT_EQ(outbox.state("0123456789abcdef", entry, nullptr), Outbox::State::kWaiting);
  EXPECT_EQ(entry.sent, 1u);
  dir_.remove("fail");
  const Handover second = outbox.send("0123456789abcdef");
  EXPECT_TRUE(second.finished);
  EXPECT_EQ(dir_.read("calls"),
            "a@example.org\nb@example.org\nc@example.org\nb@example.org\nc@example.org\n");
  ASSERT_EQ(outbox.state("0123456789abcdef", entry, nullptr), Outbox::State::kDone);
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"FANS.ML", "POSTS", "calls", "sendmail"}));
}

}  // namespace
}  // namespace quorimal::gateway
