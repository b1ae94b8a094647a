// Splitting a command line into word, raw argument and sanitised argument.
#include "commands/command_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorimal {
namespace {

struct Case {
  std::string line;
  std::string word;
  std::string raw_argument;
  std::string argument;
};

TEST(SplitCommandLine, WordRawArgumentAndPlainName) {
  std::vector<Case> cases = {
      // Paths, wildcards and extensions.
      {"subscribe c:\\lists\\Fans.ml please", "subscribe", "c:\\lists\\Fans.ml", "Fans"},
      {"SUB ../x/my?list*.ml", "SUB", "../x/my?list*.ml", "my_list_"},
      {"address x.y", "address", "x.y", "x"},
      {"\thelp", "help", "", ""},
      {"INDEX a:b/.hidden", "INDEX", "a:b/.hidden", ""},
      // Separators are blank and tab only, in runs, at either end.
      {"", "", "", ""},
      {"   \t ", "", "", ""},
      {"help", "help", "", ""},
      {" \t help \t fans \t more words ", "help", "fans", "fans"},
      {"faq\tfans\tx", "faq", "fans", "fans"},
      {"faq  fans", "faq", "fans", "fans"},
      {"help\f me", "help\f", "me", "me"},  // a form feed belongs to the token
      {"a\vb c", "a\vb", "c", "c"},
      {"faq fans\r", "faq", "fans\r", "fans\r"},  // a CR left in the line is a character
      // Path removal: the part after the last ':', '/' or '\'.
      {"faq dir/", "faq", "dir/", ""},
      {"faq a:", "faq", "a:", ""},
      {"faq \\\\server\\share\\Fans", "faq", "\\\\server\\share\\Fans", "Fans"},
      {"faq a/b:c\\d", "faq", "a/b:c\\d", "d"},
      {"faq :", "faq", ":", ""},
      // Wildcards become '_'; the first '.' ends the name.
      {"faq *", "faq", "*", "_"},
      {"faq ??.?*", "faq", "??.?*", "__"},
      {"faq .hidden", "faq", ".hidden", ""},
      {"faq a.b.c", "faq", "a.b.c", "a"},
      {"faq a..", "faq", "a..", "a"},
      {"faq Fans.", "faq", "Fans.", "Fans"},
      {"faq x/.y*z", "faq", "x/.y*z", ""},
      // Case and other bytes stay as typed.
      {"FaQ FaNs", "FaQ", "FaNs", "FaNs"},
      {"faq \xC8\xC9", "faq", "\xC8\xC9", "\xC8\xC9"},
      {"address Joe.Bloggs@Example.COM", "address", "Joe.Bloggs@Example.COM", "Joe"},
      {"address a:b/c\\d.e", "address", "a:b/c\\d.e", "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    CommandLine parts = split_command_line(c.line.c_str());
    EXPECT_EQ(parts.word, c.word);
    EXPECT_EQ(parts.raw_argument, c.raw_argument);
    EXPECT_EQ(parts.argument, c.argument);
  }
}

TEST(SplitCommandLine, LongestLineFitsTheSenderAddress) {
  // A line holds at most 255 characters: the raw argument at most 253.
  std::string line = "a " + std::string(253, 'r');
  CommandLine parts = split_command_line(line.c_str());
  EXPECT_EQ(parts.word, "a");
  EXPECT_EQ(parts.raw_argument, std::string(253, 'r'));
  EXPECT_EQ(parts.argument, std::string(253, 'r'));
}

}  // namespace
}  // namespace quorimal
