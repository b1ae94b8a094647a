#include "gateway/quorimal_run.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorimal::gateway {
namespace {

using Kind = QuorimalRun::Kind;

// quorimal's exit status alone cannot tell a refused sender from a fatal
// error; the reply file and the error stream can.
TEST(QuorimalEnd, IsClassifiedByStatusReplyFileAndErrorLine) {
  const std::string banner = "QUORIMAL processor for FLIV compile Jan 14 1996.\n";
  const struct {
    const char* name;
    bool exited;
    int code;
    int signal;
    bool reply;
    std::string errors;
    Kind kind;
  } cases[] = {
      {"normal", true, 0, 0, true, banner, Kind::kAnswered},
      {"refused", true, 1, 0, false, banner + "We are NOT Going to reply to other QUORIMAL devices!", Kind::kRefused},
      {"cannot open the reply file", true, 1, 0, false,
       banner + "Error! FUNCTION.REP not available for output.\nQUORIMAL is meant to be run...\n", Kind::kFatal},
      {"fatal after the greeting", true, 1, 0, true, banner + "Error! Invalid command line option (rtfm).\n",
       Kind::kFatal},
      {"reply file could not be closed", true, 2, 0, true, banner, Kind::kFatal},
      {"crashed", false, -1, 11, true, banner, Kind::kAbnormal},
      {"normal end without a reply", true, 0, 0, false, banner, Kind::kAbnormal},
  };
  for (const auto& c : cases) {
    const QuorimalRun run = classify_quorimal_end(c.exited, c.code, c.signal, c.reply, c.errors);
    EXPECT_EQ(run.kind, c.kind) << c.name;
  }
  EXPECT_EQ(classify_quorimal_end(true, 1, 0, false, "x\nError! FUNCTION.REQ not available for input.\r\nmore").detail,
            "quorimal: Error! FUNCTION.REQ not available for input.");
}

TEST(QuorimalEnvironment, CarriesOnlyWhatTheGatewayChooses) {
  ::setenv("SENDER", "attacker@example.org", 1);
  ::setenv("quorimal", "confirm", 1);
  GatewayConfig config;
  std::vector<std::string> env = quorimal_environment(config);
  for (const std::string& entry : env) {
    EXPECT_NE(entry.rfind("SENDER=", 0), 0u);
    EXPECT_NE(entry.rfind("quorimal=", 0), 0u);
    EXPECT_NE(entry.rfind("QUORIMAL=", 0), 0u);
  }
  config.quorimal_mode = "CONFIRM";
  env = quorimal_environment(config);
  EXPECT_NE(std::find(env.begin(), env.end(), "QUORIMAL=CONFIRM"), env.end());
  ::unsetenv("SENDER");
  ::unsetenv("quorimal");
}

}  // namespace
}  // namespace quorimal::gateway
