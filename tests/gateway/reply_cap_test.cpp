// What strangers can make the gateway send: forged requests naming one
// victim get that victim at most the daily cap of replies (and cannot stop
// the victim's own requests), and senders in the operator's ban file get
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "gateway_harness.h"

namespace gateway_test {
namespace {

class ReplyCap : public GatewayTest {};

// Forged mail in a victim's name uses up the victim's replies for the day,
// and no more: every mail is still carried out, so the victim's own
// request that comes after the flood is done, only not answered.
TEST_F(ReplyCap, AFloodOfForgedRequestsNeverSilencesTheVictimsOwnRequest) {
  if (!use_real_quorimal()) GTEST_SKIP() << "this build has no quorimal";
  write_file(list_path("FANS.ML"), "victim@example.org\r\n");
  settings_.emplace_back("max_replies_per_day", "10");
  settings_.emplace_back("log", root() + "/gateway.log");
  for (int i = 0; i < 30; ++i) {
    GatewayRun r = run(request_mail("help\n"), "victim@example.org");
    ASSERT_EQ(r.status, 0) << r.errors;
  }
  EXPECT_EQ(sendmail_calls(), 10);
  GatewayRun own = run(request_mail("unsubscribe fans\n"), "Victim@Example.org");
  EXPECT_EQ(own.status, 0) << own.errors;
  EXPECT_EQ(read_file(list_path("FANS.ML")).value_or("?"), "") << "the request was carried out";
  EXPECT_EQ(sendmail_calls(), 10);
  EXPECT_NE(read_file(root() + "/gateway.log")
                .value_or("")
                .find("carried out, reply withheld: the sender had 10 replies in the last 24 "
                      "hours (max_replies_per_day)\n"),
            std::string::npos);
  // Another address is answered as before.
  EXPECT_EQ(run(request_mail("help\n"), "ann@example.org").status, 0);
  EXPECT_EQ(sendmail_calls(), 11);
  // Only the replies sent are counted.
  const std::string state = read_file(list_path("GATEWAY.QTA")).value_or("");
  EXPECT_EQ(std::count(state.begin(), state.end(), ' '), 11) << state;
}

// A mail that fails for a passing cause is kept by the mail server and
// tried again; the tries use up no replies, so however often it is tried,
// it is carried out and answered once the cause has passed.
TEST_F(ReplyCap, AMailRetriedMoreOftenThanTheCapIsStillCarriedOutAndAnswered) {
  if (!use_real_quorimal()) GTEST_SKIP() << "this build has no quorimal";
  settings_.emplace_back("max_replies_per_day", "10");
  std::string members;
  for (int i = 0; i < 3000; ++i) members += "member" + std::to_string(i) + "@example.org\r\n";
  const struct {
    const char* cause;
    long long file_size_limit;  // room for the request, not for a new copy of the list
    int sendmail_status;
  } cases[] = {
      {"the list cannot be written", 32 * 1024, 0},
      {"sendmail fails", -1, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    write_file(list_path("FANS.ML"), members);
    std::remove(list_path("GATEWAY.QTA").c_str());
    std::remove((root() + "/sendmail.calls").c_str());
    file_size_limit_ = c.file_size_limit;
    set_sendmail_status(c.sendmail_status);
    for (int i = 0; i < 11; ++i) ASSERT_EQ(run(request_mail("subscribe fans\n")).status, 75);
    file_size_limit_ = -1;
    set_sendmail_status(0);
    const int calls_before = sendmail_calls();
    GatewayRun r = run(request_mail("subscribe fans\n"));
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(sendmail_calls(), calls_before + 1);
    EXPECT_EQ(read_file(list_path("FANS.ML")).value_or("").rfind("ann@example.org\r\n", 0), 0u);
    const std::string state = read_file(list_path("GATEWAY.QTA")).value_or("");
    EXPECT_EQ(std::count(state.begin(), state.end(), ' '), 1) << "one reply counted: " << state;
  }
}

// The state keeps at most 10,000 addresses; new senders make room only
// among the addresses below their cap, so a flood of them cannot free a
// victim that forged mail has brought to its cap.
TEST_F(ReplyCap, ManyNewSendersNeverFreeACappedVictim) {
  if (!use_real_quorimal()) GTEST_SKIP() << "this build has no quorimal";
  settings_.emplace_back("max_replies_per_day", "10");
  const long long now = static_cast<long long>(std::time(nullptr));
  // The victim, at its cap, was answered longest ago of all.
  std::string state = "victim@example.org";
  for (int i = 10; i > 0; --i) state += " " + std::to_string(now - 3600 - i);
  state += "\n";
  for (int i = 1; i < 10000; ++i)
    state += "sender" + std::to_string(i) + "@example.org " + std::to_string(now - 60) + "\n";
  write_file(list_path("GATEWAY.QTA"), state);
  EXPECT_EQ(run(request_mail("help\n"), "newcomer@example.org").status, 0);
  EXPECT_EQ(sendmail_calls(), 1);
  const std::string after = read_file(list_path("GATEWAY.QTA")).value_or("");
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 10000);
  EXPECT_NE(after.find("\nvictim@example.org " + std::to_string(now - 3610) + " "),
            std::string::npos);
  EXPECT_EQ(run(request_mail("help\n"), "victim@example.org").status, 0);
  EXPECT_EQ(sendmail_calls(), 1) << "the victim is still at its cap";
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
