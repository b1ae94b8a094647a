#include "confirm/confirmation.h"

#include <gtest/gtest.h>

#include <string>

namespace quorimal {
namespace {

TEST(ParseConfirmationLine, TakesTheFirstFourBlankSeparatedFields) {
  struct Case {
    std::string line;
    PendingSubscription expected;
  };
  const Case cases[] = {
      {"FANS joe@x.org 820000000 0badcafe", {"FANS", "joe@x.org", "820000000", "0badcafe"}},
      // Runs of blanks separate like one; leading and trailing blanks are skipped.
      {"   FANS   joe@x.org  820000000     0badcafe   ",
       {"FANS", "joe@x.org", "820000000", "0badcafe"}},
      // Only the blank separates: a tab belongs to its field.
      {"FANS\tjoe@x.org 1 0badcafe 2", {"FANS\tjoe@x.org", "1", "0badcafe", "2"}},
      // A fifth field and beyond are ignored, however long.
      {"FANS joe@x.org 1 0badcafe extra " + std::string(300, 'e'),
       {"FANS", "joe@x.org", "1", "0badcafe"}},
      // An address with a blank shifts the number out of the fourth field.
      {"FANS joe doe@x.org 1 0badcafe", {"FANS", "joe", "doe@x.org", "1"}},
      // The line ends at its first CR or LF.
      {"FANS joe@x.org 1 0badcafe\r\nNEWS ann@x.org 2 12345678",
       {"FANS", "joe@x.org", "1", "0badcafe"}},
      {"FANS joe@x.org 1 0badcafe\rjunk", {"FANS", "joe@x.org", "1", "0badcafe"}},
      // 255 characters fit a field.
      {std::string(255, 'L') + " a 1 " + std::string(255, 'n'),
       {std::string(255, 'L'), "a", "1", std::string(255, 'n')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto entry = parse_confirmation_line(c.line);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->list_name, c.expected.list_name);
    EXPECT_EQ(entry->address, c.expected.address);
    EXPECT_EQ(entry->time, c.expected.time);
    EXPECT_EQ(entry->number, c.expected.number);
  }
}

TEST(ParseConfirmationLine, PassesOverShortLinesAndOverlongFields) {
  const std::string too_long(256, 'x');
  const std::string lines[] = {
      "",
      "      ",
      "FANS joe@x.org 1",
      "FANS joe@x.org 1\t0badcafe",  // a tab does not separate
      " joe@x.org 1 0badcafe",       // SUBSCRIBE without a list name
      "FANS joe@x.org\n1 0badcafe",
      "FANS joe@x.org 1\r 0badcafe",
      too_long + " joe@x.org 1 0badcafe",
      "FANS " + too_long + " 1 0badcafe",
      "FANS joe@x.org " + too_long + " 0badcafe",
      "FANS joe@x.org 1 " + too_long,
  };
  for (const std::string& line : lines)
    EXPECT_FALSE(parse_confirmation_line(line).has_value()) << line;
}

}  // namespace
}  // namespace quorimal
