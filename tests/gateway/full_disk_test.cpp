// A request that meets a full disk is kept for later, not answered with a
// failure: the mail server tries it again once there is room.
#include <gtest/gtest.h>

#include <string>

#include "gateway_harness.h"

namespace gateway_test {
namespace {

class FullDisk : public GatewayTest {};

TEST_F(FullDisk, ASubscriptionThatCannotBeWrittenIsRetriedNotAnswered) {
  if (!use_real_quorimal()) GTEST_SKIP() << "this build has no quorimal";
  std::string members;
  for (int i = 0; i < 3000; ++i) members += "member" + std::to_string(i) + "@example.org\r\n";
  write_file(list_path("FANS.ML"), members);
  // Room for the request, the reply and the logs, not for a new copy of the list.
  file_size_limit_ = 32 * 1024;
  GatewayRun r = run(request_mail("subscribe fans\n"), "ann@example.org");
  EXPECT_EQ(r.status, 75) << r.errors;
  EXPECT_EQ(sendmail_calls(), 0) << "no reply for a request that will be tried again";
  EXPECT_EQ(read_file(list_path("FANS.ML")).value_or(""), members);
  EXPECT_NE(r.errors.find("temporary failure"), std::string::npos) << r.errors;
  // With room again, the retry subscribes and answers.
  file_size_limit_ = -1;
  r = run(request_mail("subscribe fans\n"), "ann@example.org");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(sendmail_calls(), 1);
  EXPECT_EQ(read_file(list_path("FANS.ML")).value_or(""), "ann@example.org\r\n" + members);
}

// The gateway's own writes count a file-size limit (EFBIG) as temporary,
// as quorimal does: the mail waits instead of bouncing.
TEST_F(FullDisk, TheGatewaysOwnWriteAtAFileSizeLimitIsRetried) {
  if (!use_real_quorimal()) GTEST_SKIP() << "this build has no quorimal";
  // Less than the request file (the limit cuts the gateway's error line too).
  file_size_limit_ = 16;
  GatewayRun r = run(request_mail("help\n"), "ann@example.org");
  EXPECT_EQ(r.status, 75) << r.errors;
  EXPECT_EQ(sendmail_calls(), 0);
}

}  // namespace
}  // namespace gateway_test
