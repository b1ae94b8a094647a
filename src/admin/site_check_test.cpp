#include "admin/site_check.h"

#include <gtest/gtest.h>

#include <string>

#include "support/launcher.h"

namespace quorimal::admin {
namespace {

// A path the check prints in a mend comes back from the shell as it was,
// whatever bytes the directory's entries hold.
TEST(ShellWord, TheShellGivesBackWhatWasQuoted) {
  for (const std::string text :
       {"/var/lib/quorimal/FANS.ML", "two words", "it's", "tab\there", "line\nbreak", "\x1b[31mred",
        "$HOME", "`id`", "back\\slash", "h\xc3\xa9l\xc3\xa8ne", "-rf"}) {
    SCOPED_TRACE(text);
    const quorimal_test::RunResult echoed = quorimal_test::run_program(
        {.program = "/bin/bash", .dir = "/", .args = {"-c", "printf %s " + shell_word(text)}});
    EXPECT_EQ(echoed.status, 0) << echoed.err;
    EXPECT_EQ(echoed.out, text);
  }
  EXPECT_EQ(shell_word("/var/lib/quorimal"), "/var/lib/quorimal");
}

}  // namespace
}  // namespace quorimal::admin
