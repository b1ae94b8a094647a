/*
 * Checks how the end of a quorimal run is turned into a kind, a detail and log messages, and which
 * environment a run gets. No process is started: the tests pass made-up exit states and error
 * output straight to the functions that run_quorimal() uses.
 */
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
  // Each row differs from a neighbour in what decides its kind. Status 1 without a reply is
  // kRefused, but kFatal once an "Error!" line is there; status 0 is kAnswered with a reply and
  // kAbnormal without. Status 2 with a reply and no error line falls through to the last branch,
  // kFatal. For the crashed row the code -1 is not looked at, as `exited` is false.
  const struct {
    const char* name;
    std::string errors;
    int code;
    int signal;
    Kind kind;
    bool exited;
    bool reply;
  } cases[] = {
      {"normal", banner, 0, 0, Kind::kAnswered, true, true},
      {"refused", banner + "We are NOT Going to reply to other QUORIMAL devices!", 1, 0,
       Kind::kRefused, true, false},
      {"cannot open the reply file",
       banner + "Error! FUNCTION.REP not available for output.\nQUORIMAL is meant to be run...\n",
       1, 0, Kind::kFatal, true, false},
      {"fatal after the greeting", banner + "Error! Invalid command line option (rtfm).\n", 1, 0,
       Kind::kFatal, true, true},
      {"reply file could not be closed", banner, 2, 0, Kind::kFatal, true, true},
      {"crashed", banner, -1, 11, Kind::kAbnormal, false, true},
      {"normal end without a reply", banner, 0, 0, Kind::kAbnormal, true, false},
  };
  for (const auto& c : cases) {
    const QuorimalRun run = classify_quorimal_end(c.exited, c.code, c.signal, c.reply, c.errors);
    EXPECT_EQ(run.kind, c.kind) << c.name;
  }
  // The detail starts at the error prefix, not at the start of the output, and stops before the
  // '\r', so neither "x" nor "more" gets in.
  EXPECT_EQ(classify_quorimal_end(true, 1, 0, false,
                                  "x\nError! FUNCTION.REQ not available for input.\r\nmore")
                .detail,
            "quorimal: Error! FUNCTION.REQ not available for input.");
}

// A warning of a temporary failure (a full disk) wins over everything else:
// the mail is tried again later, not answered with a failure.
TEST(QuorimalEnd, ATemporaryFailureIsRetriedAndWarningsAreKeptForTheLog) {
  const std::string banner = std::string(kStartBanner) + "\r\n";
  const std::string full = "Warning: temporary failure: FANS.ML: No space left on device";
  std::string output = banner;
  output += "Warning: x\n";
  output += full;
  output += "\n";
  // Without the warning, these runs would be kAnswered for 0 and kFatal for 1, as a reply exists
  // and there is no error line.
  for (const int code : {0, 1}) {
    const QuorimalRun run = classify_quorimal_end(true, code, 0, true, output);
    EXPECT_EQ(run.kind, Kind::kTemporary) << code;
    EXPECT_EQ(run.detail, "quorimal: " + full);
    EXPECT_EQ(run.messages, (std::vector<std::string>{"Warning: x", full}));
  }
  // Only at the start of a line.
  EXPECT_EQ(classify_quorimal_end(true, 0, 0, true, "x " + full + "\n").kind, Kind::kAnswered);
  // The banner and the empty lines do not count towards the limit of 2, so "a" and "b" are both
  // kept and "c" is dropped.
  EXPECT_EQ(quorimal_messages(banner + "\n\na\r\nb\nc\n", 2), (std::vector<std::string>{"a", "b"}));
}

// The variables are set in the test's own process, as a mail server would hand them on, and are
// unset at the end so that later tests don't see them.
TEST(QuorimalEnvironment, CarriesOnlyWhatTheGatewayChooses) {
  ::setenv("SENDER", "attacker@example.org", 1);
  ::setenv("quorimal", "confirm", 1);
  GatewayConfig config;
  std::vector<std::string> env = quorimal_environment(config);
  // rfind with position 0 matches only at the start, so these are prefix tests. Case matters:
  // "quorimal=" and "QUORIMAL=" are two variables, and with no mode configured neither may appear.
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
