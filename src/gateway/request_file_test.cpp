#include "gateway/request_file.h"

#include <gtest/gtest.h>

namespace quorimal::gateway {
namespace {

TEST(CommandText, IsNormalizedForQuorimal) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"crlf", "subscribe fans\r\nquery\r\n", "subscribe fans\nquery\n"},
      {"lone cr", "subscribe fans\rquery", "subscribe fans\nquery\n"},
      {"final line end added", "query", "query\n"},
      {"empty stays empty", "", ""},
      {"nul and ctrl-z dropped", std::string("que\0ry\n\x1aquit\n", 13), "query\nquit\n"},
      {"blank lines kept", "\n\nquery\n", "\n\nquery\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_command_text(c.in), c.out) << c.name;
}

TEST(CommandText, IsCutAtALineEndWhenTooLong) {
  EXPECT_EQ(normalize_command_text("query\nsubscribe fans\nhelp\n", 20), "query\n");
  EXPECT_EQ(normalize_command_text(std::string(50, 'x'), 20), "");
  const std::string big(kMaxCommandText * 3, '\n');
  EXPECT_EQ(normalize_command_text(big).size(), kMaxCommandText);
}

TEST(RequestFile, PutsTheSenderInApparentlyFromAndTheCommandsInTheBody) {
  EXPECT_EQ(request_file_content("ann@example.org", "subscribe fans\n"),
            "Apparently-From: ann@example.org\n\nsubscribe fans\n");
}

TEST(RequestFile, WriteReportsAPermanentFailureForAnUnwritablePath) {
  const Outcome outcome = write_file("/nonexistent-dir/FUNCTION.REQ", "x");
  EXPECT_EQ(outcome.status, kExitCantCreat);
  EXPECT_NE(outcome.reason.find("/nonexistent-dir/FUNCTION.REQ"), std::string::npos);
}

TEST(RequestFile, WriteReportsATemporaryFailureForAFullDisk) {
  // /dev/full accepts the open and fails every write with ENOSPC.
  const Outcome outcome = write_file("/dev/full", "x");
  EXPECT_EQ(outcome.status, kExitTempFail) << outcome.reason;
}

}  // namespace
}  // namespace quorimal::gateway
