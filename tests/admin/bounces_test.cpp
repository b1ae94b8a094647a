// quorimal-admin LISTDIR bounces [LIST]: what the gateway's bounce address
// has marked, counted as the gateway's settings count it.
#include <ctime>

#include "admin_harness.h"

namespace quorimal_test {
namespace {

// Turns a count of days since 1970-01-01 into a date, so 0 gives 1970-01-01. It works in UTC, so
// the machine's time zone cannot shift the result.
std::string day_text(long long day) {
  const std::time_t t = static_cast<std::time_t>(day * 86400);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

TEST_F(Admin, BouncesShowsTheMembersMarkedAndTheProbesOut) {
  const long long now = std::time(nullptr);
  const long long today = now / 86400;
  // Whole days times 86400 give midnight UTC: day 20000 gives 1728000600 here.
  const long long probe = today * 86400 + 600;  // 00:10 UTC today
  // With a window of 10 days, ann's mark from 40 days ago drops out and two remain, while cat's
  // only mark is too old to show. Bob's third field is a probe's time instead of 0. Dan is marked
  // today, but his address holds a terminal escape sequence, and the output expected below leaves
  // him out.
  put("GATEWAY.BNC", "FANS ann@example.org 0 " + std::to_string(today - 40) + "," +
                         std::to_string(today - 3) + "," + std::to_string(today - 1) + "\n" +
                         "FANS bob@example.org " + std::to_string(probe) + " " +
                         std::to_string(today) + "\n" + "BIRDERS cat@example.org 0 " +
                         std::to_string(today - 40) + "\n" + "BIRDERS dan\x1b[2J@example.org 0 " +
                         std::to_string(today) + "\n");
  write_site_file("gateway.conf", "bounce_days = 4\nbounce_window = 10\n");

  RunResult all = admin({"bounces"});
  EXPECT_EQ(all.status, 0) << all.err;
  // Bob's deadline is the probe's day plus the ten days of bounce_window.
  EXPECT_EQ(all.out, "FANS ann@example.org failed on 2 of 4 days, last " + day_text(today - 1) +
                         "\nFANS bob@example.org probe out since " + day_text(today) +
                         " 00:10 UTC, removed if it bounces by " + day_text(today + 10) + "\n");

  RunResult one = admin({"bounces", "birders"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "");
  // Cat's mark is now from today, so only the list's name decides whether she is shown.
  put("GATEWAY.BNC", "BIRDERS cat@example.org 0 " + std::to_string(today) + "\n");
  one = admin({"bounces", "fans"});
  EXPECT_EQ(one.out, "");
  one = admin({"bounces", "birders"});
  EXPECT_EQ(one.out,
            "BIRDERS cat@example.org failed on 1 of 4 days, last " + day_text(today) + "\n");

  // A file larger than the gateway ever makes is not read: one line says so.
  put("GATEWAY.BNC", std::string(8 * 1024 * 1024, '\n'));
  one = admin({"bounces"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.err, "quorimal-admin: GATEWAY.BNC is larger than the gateway ever makes it\n");
}

}  // namespace
}  // namespace quorimal_test
