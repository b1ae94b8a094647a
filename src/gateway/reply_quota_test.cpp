#include "gateway/reply_quota.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/scratch_dir.h"

namespace quorimal::gateway {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

TEST(ReplyQuota, AnAddressGetsAtMostTheCapInAnyDay) {
  quorimal_test::ScratchDir dir;
  const std::string state = dir.file(kQuotaFileName);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(take_reply(state, "victim@example.org", kNow + i, 3).allowed);
  EXPECT_FALSE(take_reply(state, "Victim@Example.ORG", kNow + 10, 3).allowed) << "case is ignored";
  EXPECT_TRUE(take_reply(state, "other@example.org", kNow + 10, 3).allowed);
  // A day after the first reply, one more may go.
  EXPECT_FALSE(take_reply(state, "victim@example.org", kNow + 86399, 3).allowed);
  EXPECT_TRUE(take_reply(state, "victim@example.org", kNow + 86400, 3).allowed);
  EXPECT_TRUE(take_reply(state, "victim@example.org", kNow + 10, 0).allowed) << "0: no cap";
  EXPECT_EQ(dir.entries(), std::vector<std::string>{kQuotaFileName}) << "no work file is left";
}

TEST(ReplyQuota, TheStateStaysBoundedAndSurvivesGarbage) {
  quorimal_test::ScratchDir dir;
  std::string text = "garbage line\n no-address 1\nbad@x notanumber\n";
  for (std::size_t i = 0; i < kMaxQuotaAddresses; ++i)
    text += "a" + std::to_string(i) + "@example.org " + std::to_string(kNow - 100) + "\n";
  text += "expired@example.org " + std::to_string(kNow - 90000) + "\n";
  dir.write(kQuotaFileName, text);
  EXPECT_TRUE(take_reply(dir.file(kQuotaFileName), "new@example.org", kNow, 1).allowed);
  const std::string after = dir.read(kQuotaFileName);
  EXPECT_EQ(static_cast<std::size_t>(std::count(after.begin(), after.end(), '\n')),
            kMaxQuotaAddresses);
  EXPECT_NE(after.find("new@example.org " + std::to_string(kNow) + "\n"), std::string::npos);
  EXPECT_EQ(after.find("expired@"), std::string::npos);
  EXPECT_EQ(after.find("garbage"), std::string::npos);
}

TEST(ReplyQuota, AStateFileThatIsALinkIsNotFollowed) {
  quorimal_test::ScratchDir dir;
  quorimal_test::ScratchDir elsewhere;
  elsewhere.write("target", "outside\n");
  ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dir.file(kQuotaFileName).c_str()), 0);
  EXPECT_TRUE(take_reply(dir.file(kQuotaFileName), "ann@example.org", kNow, 1).allowed);
  EXPECT_EQ(elsewhere.read("target"), "outside\n");
}

}  // namespace
}  // namespace quorimal::gateway
