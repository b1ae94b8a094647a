// End-to-end: starting and ending a run, the request's headers, the greeting.
#include <gtest/gtest.h>

#include "harness.h"

namespace quorimal_test {
namespace {

TEST(Request, AnswersHelpWithTheBuiltInText) {
  ScratchDir dir;
  dir.request("joe@example.com", "help\n");
  RunResult r = dir.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting("joe@example.com") + crlf("\n>help\n") + builtin_help());
  EXPECT_EQ(r.out, "Function request for: joe@example.com\n>help\n");
  EXPECT_EQ(r.err, "QUORIMAL processor for FLIV compile Jan 14 1996.\n");
}

}  // namespace
}  // namespace quorimal_test
