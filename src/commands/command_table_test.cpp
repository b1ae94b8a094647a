// classify_command: the fourteen prefixes of the command table.
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorimal {
namespace {

using enum CommandCode;

// The table lookup compares only as many letters as an entry needs: HELPME and hElLo both match on
// their first three, while "he" is too short to match.
TEST(ClassifyCommand, FirstThreeLettersInAnyCase) {
  struct Case {
    std::string word;
    CommandCode code;
  };
  // QUERY and QUIT differ first in the third letter, so QU must match neither, and QUX shows that
  // the third letter counts. Among the bytes beside the letters, '[' minus 'A' is 26, the first
  // value fold_ascii leaves alone, and '@' minus 'A' wraps round to 255.
  std::vector<Case> cases = {
      {"HELP", CMD_HELP},
      {"help", CMD_HELP},
      {"Help", CMD_HELP},
      {"hElLo", CMD_HELP},
      {"HELPME", CMD_HELP},
      {"hel", CMD_HELP},
      {"?", CMD_HELP},
      {"?please", CMD_HELP},
      {"??", CMD_HELP},
      {"INDEX", CMD_INDEX},
      {"ind", CMD_INDEX},
      {"Indigo", CMD_INDEX},
      {"FAQ", CMD_FAQ},
      {"faqs", CMD_FAQ},
      {"SUBSCRIBE", CMD_SUB},
      {"sub", CMD_SUB},
      {"SUBMIT", CMD_SUB},
      {"UNSUBSCRIBE", CMD_UNS},
      {"uns", CMD_UNS},
      {"CONFIRM", CMD_CONFIRM},
      {"con", CMD_CONFIRM},
      {"CONNECT", CMD_CONFIRM},
      {"QUERY", CMD_QUERY},
      {"que", CMD_QUERY},
      {"QUEUE", CMD_QUERY},
      {"QUIT", CMD_QUIT},
      {"qui", CMD_QUIT},
      {"quiet", CMD_QUIT},
      {"DISCONNECT", CMD_DISCONNECT},
      {"DISPLAY", CMD_DISCONNECT},
      {"dis", CMD_DISCONNECT},
      {"-", CMD_TEARLINE},
      {"--", CMD_TEARLINE},
      {"-foo", CMD_TEARLINE},
      {"SET", CMD_SET},
      {"settings", CMD_SET},
      {"REV", CMD_REV},
      {"REVIEW", CMD_REV},
      {"ADDRESS", CMD_ADDRESS},
      {"add", CMD_ADDRESS},
      {"Addendum", CMD_ADDRESS},
      // Words that end before the prefix does, or differ in it.
      {"", CMD_OTHER},
      {"he", CMD_OTHER},
      {"H", CMD_OTHER},
      {"QU", CMD_OTHER},
      {"FA", CMD_OTHER},
      {"SU", CMD_OTHER},
      {"HEX", CMD_OTHER},
      {"xhelp", CMD_OTHER},
      {" help", CMD_OTHER},
      {"!help", CMD_OTHER},
      {"_", CMD_OTHER},
      {"+", CMD_OTHER},
      {"QUX", CMD_OTHER},
      {"DIX", CMD_OTHER},
      {"ADX", CMD_OTHER},
      // Only ASCII letters are folded: bytes above 127 match nothing.
      {"\xC8\xC5\xCC", CMD_OTHER},
      {"\xE8\xE5\xEC\xF0", CMD_OTHER},
      // Letters next to the ASCII ones in the code table do not fold.
      {"H\x05L", CMD_OTHER},
      {"h\x25l", CMD_OTHER},
      {"@EL", CMD_OTHER},
      {"`el", CMD_OTHER},
      {"[EL", CMD_OTHER},
      {"{el", CMD_OTHER},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every failing word, printed with its
  // unprintable bytes escaped.
  for (const Case& c : cases)
    EXPECT_EQ(classify_command(c.word.c_str()), c.code) << testing::PrintToString(c.word);
}

// The lookup folds letters one at a time on copies, so the caller's buffer keeps its case;
// execute_command does its own upper-casing.
TEST(ClassifyCommand, LeavesTheWordAlone) {
  // A writable array, so that a change made in place would show in the comparison below.
  char word[] = "subscribe";
  classify_command(word);
  EXPECT_STREQ(word, "subscribe");
}

}  // namespace
}  // namespace quorimal
