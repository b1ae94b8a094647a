// What strangers can make the gateway send: forged requests naming one
// victim get that victim at most the daily cap of replies, and senders in
// the operator's ban file get nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gateway_harness.h"

namespace gateway_test {
namespace {

class ReplyCap : public GatewayTest {};

TEST_F(ReplyCap, AFloodOfForgedRequestsGivesTheVictimAtMostTheCap) {
  if (!use_real_quorimal()) GTEST_SKIP() << "this build has no quorimal";
  write_file(list_path("FANS.ML"), "");
  settings_.emplace_back("max_replies_per_day", "3");
  for (int i = 0; i < 100; ++i) {
    GatewayRun r = run(request_mail("subscribe fans\n"), "victim@example.org");
    ASSERT_EQ(r.status, 0) << r.errors;
  }
  EXPECT_EQ(sendmail_calls(), 3);
  // Another address is answered as before.
  EXPECT_EQ(run(request_mail("help\n"), "ann@example.org").status, 0);
  EXPECT_EQ(sendmail_calls(), 4);
  // The state stays one line per address answered.
  const std::string state = read_file(list_path("GATEWAY.QTA")).value_or("");
  EXPECT_EQ(std::count(state.begin(), state.end(), '\n'), 2) << state;
}

TEST_F(ReplyCap, ABannedSenderIsDroppedUnprocessed) {
  if (!use_real_quorimal()) GTEST_SKIP() << "this build has no quorimal";
  write_file(list_path("FANS.ML"), "");
  write_file(root() + "/ban", "# forgers\n*@spam.example\n");
  settings_.emplace_back("ban", root() + "/ban");
  GatewayRun banned = run(request_mail("subscribe fans\n"), "eve@SPAM.example");
  EXPECT_EQ(banned.status, 0) << banned.errors;
  EXPECT_EQ(sendmail_calls(), 0);
  EXPECT_EQ(read_file(list_path("FANS.ML")).value_or("?"), "");
  EXPECT_EQ(run(request_mail("subscribe fans\n"), "ann@example.org").status, 0);
  EXPECT_EQ(sendmail_calls(), 1);
  // A ban file that cannot be read keeps the mail for later.
  settings_.back().second = root() + "/missing";
  EXPECT_EQ(run(request_mail("help\n"), "ann@example.org").status, 75);
}

}  // namespace
}  // namespace gateway_test
