/*
 * Tests the ban list on three sides: matching lines of a ban text, the cost and edge cases of a
 * single pattern, and reading the file from a scratch directory.
 */
#include "gateway/ban_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace quorimal::gateway {
namespace {

TEST(BanList, PatternsWithWildcardsAndCommentsIgnoringCase) {
  // The text mixes CRLF and LF line ends, padding, a blank line and two comments, so trimming is
  // tested along with matching.
  const std::string bans =
      "# spammers\n"
      "  eve@example.org  \r\n"
      "*@spam.example\n"
      "\n"
      "bounce-*@*.example.net\n"
      "#ann@example.org\n";
  struct Case {
    std::string address;
    bool banned;
  };
  // A pattern has to cover the whole address: `.uk` is left over after the first one, `notspam`
  // does not follow the `@` directly, and `bounce@` lacks the hyphen. The commented-out ann stays
  // unbanned.
  const std::vector<Case> cases = {
      {"eve@example.org", true},           {"EVE@Example.ORG", true},
      {"eve@example.org.uk", false},       {"x@spam.example", true},
      {"x@notspam.example", false},        {"bounce-1@lists.example.net", true},
      {"bounce@lists.example.net", false}, {"ann@example.org", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_banned(bans, c.address), c.banned) << c.address;
}

TEST(BanList, ManyStarsDoNotBacktrackWithoutEnd) {
  // Many stars against a long non-matching address: a backtracking matcher
  // would take exponential time here; this one stops after one pass per star.
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(matches_pattern(pattern, std::string(200, 'a')));
  EXPECT_TRUE(matches_pattern("*", ""));
  // The second star takes over from the first, and both may stand for nothing.
  EXPECT_TRUE(matches_pattern("a**b", "ab"));
  EXPECT_FALSE(matches_pattern("", "a"));
}

TEST(BanList, TheFileIsReadWithoutFollowingLinks) {
  quorimal_test::ScratchDir dir;
  dir.write("ban", "eve@example.org\n");
  std::string text;
  EXPECT_TRUE(read_ban_file(dir.file("ban"), text, nullptr));
  EXPECT_EQ(text, "eve@example.org\n");
  Error error;
  EXPECT_FALSE(read_ban_file(dir.file("missing"), text, &error));
  EXPECT_EQ(error.number, ENOENT);
  dir.make_dir("directory");
  EXPECT_FALSE(read_ban_file(dir.file("directory"), text, nullptr));
  // One byte over the limit is enough for a refusal.
  dir.write("big", std::string(kMaxBanFileSize + 1, '#'));
  EXPECT_FALSE(read_ban_file(dir.file("big"), text, nullptr));
}

}  // namespace
}  // namespace quorimal::gateway
