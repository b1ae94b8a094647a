#include "gateway/reply_quota.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "support/scratch_dir.h"

namespace quorimal::gateway {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// take_reply that must not fail: whether the reply may go.
QuotaDecision take(const std::string& path, std::string_view address, std::int64_t now, int cap) {
  QuotaDecision decision;
  Error error;
  EXPECT_TRUE(take_reply(path, address, now, cap, decision, &error)) << error.text;
  return decision;
}

bool give_back(const std::string& path, std::string_view address, std::int64_t when,
               std::int64_t now) {
  return give_back_reply(path, address, when, now, nullptr);
}

TEST(ReplyQuota, AnAddressGetsAtMostTheCapInAnyDay) {
  quorimal_test::ScratchDir dir;
  const std::string state = dir.file(kQuotaFileName);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(take(state, "victim@example.org", kNow + i, 3).allowed);
  EXPECT_FALSE(take(state, "Victim@Example.ORG", kNow + 10, 3).allowed) << "case is ignored";
  EXPECT_TRUE(take(state, "other@example.org", kNow + 10, 3).allowed);
  // A day after the first reply, one more may go.
  EXPECT_FALSE(take(state, "victim@example.org", kNow + 86399, 3).allowed);
  EXPECT_TRUE(take(state, "victim@example.org", kNow + 86400, 3).allowed);
  EXPECT_TRUE(take(state, "victim@example.org", kNow + 10, 0).allowed) << "0: no cap";
  EXPECT_EQ(dir.entries(), std::vector<std::string>{kQuotaFileName}) << "no work file is left";
}

// The table stays within its bound, but room is never made by freeing an
// address at its cap: that would let a flood of new senders free a victim.
TEST(ReplyQuota, AFullTableDropsTheOldestAddressBelowItsCapNeverOneAtIt) {
  quorimal_test::ScratchDir dir;
  std::string text = "garbage line\n no-address 1\nbad@x notanumber\n";
  // The victim, at its cap of 3, was answered longest ago of all.
  text += "victim@example.org";
  for (int i = 3; i > 0; --i) text += " " + std::to_string(kNow - 5000 - i);
  text += "\nold@example.org " + std::to_string(kNow - 4000) + "\n";
  for (std::size_t i = 0; i + 2 < kMaxQuotaAddresses; ++i)
    text += "a" + std::to_string(i) + "@example.org " + std::to_string(kNow - 100) + "\n";
  text += "expired@example.org " + std::to_string(kNow - 90000) + "\n";
  dir.write(kQuotaFileName, text);
  EXPECT_TRUE(take(dir.file(kQuotaFileName), "new@example.org", kNow, 3).allowed);
  const std::string after = dir.read(kQuotaFileName);
  EXPECT_EQ(static_cast<std::size_t>(std::count(after.begin(), after.end(), '\n')),
            kMaxQuotaAddresses);
  EXPECT_NE(after.find("new@example.org " + std::to_string(kNow) + "\n"), std::string::npos);
  EXPECT_NE(after.find("\nvictim@example.org "), std::string::npos);
  EXPECT_EQ(after.find("old@"), std::string::npos) << "the oldest below its cap made room";
  EXPECT_EQ(after.find("expired@"), std::string::npos);
  EXPECT_EQ(after.find("garbage"), std::string::npos);
  EXPECT_FALSE(take(dir.file(kQuotaFileName), "victim@example.org", kNow, 3).allowed);

  // When every address kept is at its cap, a new one gets no reply (and no
  // line) until an entry expires; the known ones are counted as before.
  const QuotaDecision full = take(dir.file(kQuotaFileName), "late@example.org", kNow, 1);
  EXPECT_FALSE(full.allowed);
  EXPECT_TRUE(full.table_full);
  EXPECT_EQ(dir.read(kQuotaFileName), after);
  EXPECT_TRUE(take(dir.file(kQuotaFileName), "late@example.org", kNow + 86400, 1).allowed);
}

// Only a reply handed to sendmail counts: one that was not is taken back,
// the other times of the address untouched.
TEST(ReplyQuota, AReplyNotSentIsTakenBack) {
  quorimal_test::ScratchDir dir;
  const std::string state = dir.file(kQuotaFileName);
  ASSERT_TRUE(take(state, "ann@example.org", kNow, 2).allowed);
  ASSERT_TRUE(take(state, "ann@example.org", kNow + 5, 2).allowed);
  EXPECT_TRUE(give_back(state, "Ann@Example.org", kNow + 5, kNow + 6));
  EXPECT_EQ(dir.read(kQuotaFileName), "ann@example.org " + std::to_string(kNow) + "\n");
  EXPECT_TRUE(give_back(state, "ann@example.org", kNow, kNow + 7));
  EXPECT_EQ(dir.read(kQuotaFileName), "");
  EXPECT_TRUE(give_back(state, "bob@example.org", kNow, kNow + 8)) << "nothing to take back";
}

// A reply adds a line; now and then the file is written anew, one line per
// address. A line cut off by a crash is skipped and swallows no other.
TEST(ReplyQuota, RepliesAreAppendedAndTheFileCompactedNowAndThen) {
  quorimal_test::ScratchDir dir;
  const std::string state = dir.file(kQuotaFileName);
  dir.write(kQuotaFileName, "ann@example.org " + std::to_string(kNow - 10) + "\nbob@exa");
  ASSERT_TRUE(take(state, "carol@example.org", kNow, 200).allowed);
  EXPECT_EQ(dir.read(kQuotaFileName), "ann@example.org " + std::to_string(kNow - 10) +
                                          "\nbob@exa\ncarol@example.org " + std::to_string(kNow) +
                                          "\n");
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(take(state, "ann@example.org", kNow + i, 200).allowed);
  const std::string text = dir.read(kQuotaFileName);
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 70) << "compacted";
  EXPECT_EQ(text.find("bob@"), std::string::npos);
  // Every reply still counts: 101 so far.
  EXPECT_TRUE(take(state, "ann@example.org", kNow + 100, 102).allowed);
  EXPECT_FALSE(take(state, "ann@example.org", kNow + 101, 102).allowed);
  EXPECT_FALSE(take(state, "carol@example.org", kNow + 101, 1).allowed);
}

// A state that cannot be read is not taken for an empty one: the cap would
// forget its counts. (Reading a process's memory at address 0 fails with a
// real EIO.)
TEST(ReplyQuota, AStateThatCannotBeReadIsAnError) {
  QuotaDecision decision;
  Error error;
  EXPECT_FALSE(take_reply("/proc/self/mem", "ann@example.org", kNow, 1, decision, &error));
  EXPECT_FALSE(decision.allowed);
  EXPECT_EQ(error.number, EIO);
  EXPECT_TRUE(error.temporary());
  EXPECT_FALSE(give_back_reply("/proc/self/mem", "ann@example.org", kNow, kNow, &error));
  EXPECT_EQ(error.number, EIO);
}

TEST(ReplyQuota, AStateFileThatIsALinkIsNotFollowed) {
  quorimal_test::ScratchDir dir;
  quorimal_test::ScratchDir elsewhere;
  elsewhere.write("target", "outside\n");
  ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dir.file(kQuotaFileName).c_str()), 0);
  EXPECT_TRUE(take(dir.file(kQuotaFileName), "ann@example.org", kNow, 1).allowed);
  EXPECT_EQ(elsewhere.read("target"), "outside\n");
}

}  // namespace
}  // namespace quorimal::gateway
