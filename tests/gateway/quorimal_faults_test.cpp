// What quorimal cannot do for a passing cause, the gateway does not answer:
// a file that cannot be read, a lock that cannot be taken. The mail is kept
// (status 75) and nothing is mailed; once the fault is mended, the retry is
// answered as usual.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gateway_harness.h"
#include "support/launcher.h"

namespace gateway_test {
namespace {

class QuorimalFaults : public GatewayTest {};

TEST_F(QuorimalFaults, AConfirmationFileThatCannotBeReadIsRetriedNotAnswered) {
  if (!use_real_quorimal()) GTEST_SKIP() << "this build has no quorimal";
  write_file(list_path("FANS.ML"), "");
  write_file(list_path("quorimal.con"), "FANS ann@example.org 100 0badcafe\r\n");
  // quorimal as the gateway starts it, with reads of quorimal.con failing.
  std::string faults;
  for (const auto& [name, value] :
       quorimal_test::read_fault_environment("quorimal.con", ::geteuid() == 0))
    faults += name + "='" + value + "' ";
  use_fake_quorimal("exec env " + faults + "'" + quorimal_binary() + "'");
  GatewayRun r = run(request_mail("confirm 0badcafe\n"));
  EXPECT_EQ(r.status, 75) << r.errors;
  EXPECT_NE(r.errors.find("quorimal.con: Input/output error"), std::string::npos) << r.errors;
  EXPECT_EQ(sendmail_calls(), 0);
  EXPECT_EQ(read_file(list_path("FANS.ML")).value_or("?"), "");

  use_real_quorimal();
  r = run(request_mail("confirm 0badcafe\n"));
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(sendmail_calls(), 1);
  EXPECT_EQ(read_file(list_path("FANS.ML")).value_or("?"), "ann@example.org\r\n");
}

TEST_F(QuorimalFaults, ALockThatCannotBeTakenIsRetriedNotAnswered) {
  if (!use_real_quorimal()) GTEST_SKIP() << "this build has no quorimal";
  write_file(list_path("FANS.ML"), "");
  ASSERT_EQ(::mkdir(list_path("QUORIMAL.LCK").c_str(), 0755), 0);
  GatewayRun r = run(request_mail("subscribe fans\n"));
  EXPECT_EQ(r.status, 75) << r.errors;
  EXPECT_NE(r.errors.find("lock QUORIMAL.LCK: Is a directory"), std::string::npos) << r.errors;
  EXPECT_EQ(sendmail_calls(), 0);
  EXPECT_EQ(read_file(list_path("FANS.ML")).value_or("?"), "");

  ASSERT_EQ(::rmdir(list_path("QUORIMAL.LCK").c_str()), 0);
  r = run(request_mail("subscribe fans\n"));
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(sendmail_calls(), 1);
  EXPECT_EQ(read_file(list_path("FANS.ML")).value_or("?"), "ann@example.org\r\n");
}

}  // namespace
}  // namespace gateway_test
