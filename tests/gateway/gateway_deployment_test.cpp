// What an operator meets when setting the gateway up: the messages of this
// repository answered or dropped as they should be, a wrong setting named
// where it must be mended, and one line in the gateway's own log for every
// mail.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "gateway_harness.h"

namespace gateway_test {
namespace {

constexpr const char* kRecordingQuorimal =
    "cp FUNCTION.REQ ../seen.req\n"
    "printf 'Thank you.\\r\\n' > FUNCTION.REP\n";

std::vector<std::filesystem::path> messages(const char* folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(GATEWAY_MESSAGES) / folder)) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Deployment : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    use_fake_quorimal(kRecordingQuorimal);
  }
  std::string log_file() const { return root() + "/gateway.log"; }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    const std::string text = read_file(log_file()).value_or("");
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
};

// Reports and automatic replies, given without an envelope sender as old
// mail servers deliver them, are dropped from their headers alone; requests
// packed as mail clients pack them reach quorimal.
TEST_F(Deployment, TheMessagesOfTheRepositoryAreDroppedOrAnsweredAsTheirKindWants) {
  const auto bounces = messages("bounces");
  ASSERT_GE(bounces.size(), 6u);
  for (const auto& file : bounces) {
    SCOPED_TRACE(file.filename().string());
    std::remove((root() + "/sendmail.calls").c_str());
    const GatewayRun result = run(read_file(file).value_or(""), std::nullopt);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors.rfind("quorimal-gateway: no reply: ", 0), 0u) << result.errors;
    EXPECT_EQ(sendmail_calls(), 0);
    EXPECT_FALSE(read_file(root() + "/seen.req")) << "quorimal ran";
  }
  const auto requests = messages("requests");
  ASSERT_GE(requests.size(), 4u);
  for (const auto& file : requests) {
    SCOPED_TRACE(file.filename().string());
    std::remove((root() + "/sendmail.calls").c_str());
    const GatewayRun result = run(read_file(file).value_or(""), std::nullopt);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(sendmail_calls(), 1);
    EXPECT_EQ(sendmail_argv().back(), "ann@example.org");
    const std::string request = read_file(root() + "/seen.req").value_or("");
    EXPECT_EQ(request.rfind("Apparently-From: ann@example.org\n\nsubscribe fans\n", 0), 0u)
        << request;
    EXPECT_EQ(request.find("unsubscribe"), std::string::npos) << request;
  }
}

// A machine whose host name is one word gave "from = lists-request@": the
// message names the file and the key, or the option, to mend, and the mail
// waits in the queue meanwhile.
TEST_F(Deployment, AnUnusableReplyAddressNamesTheSettingToFix) {
  const std::string config = root() + "/gateway.conf";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string expected;
  } cases[] = {
      {"from without a domain in the file",
       {{"from", "lists-request@"}},
       {},
       {},
       config + ": line 5: from = \"lists-request@\" is not a plain address local@domain"},
      {"from on the command line", {}, {"--from=lists request"}, {}, "option --from: from = "},
      {"no from and no recipient",
       {{"from", ""}},
       {},
       {"RECIPIENT="},
       "no reply address: from is not set and the mail server gave no usable RECIPIENT; set from "
       "= local@domain in " +
           config + ", or pass --from=local@domain"},
  };
  const auto defaults = settings_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_ = defaults;
    settings_.erase(settings_.begin());  // "from"
    settings_.insert(settings_.end(), c.settings.begin(), c.settings.end());
    extra_env_ = c.env;
    const GatewayRun result = run(request_mail("query\n"), "ann@example.org", c.args);
    EXPECT_EQ(result.status, 75) << result.errors;
    EXPECT_NE(result.errors.find(c.expected), std::string::npos) << result.errors;
    EXPECT_EQ(sendmail_calls(), 0);
  }
}

// One line per mail in the file the settings name: answered, dropped with
// the reason, failed with the status; quorimal's warnings beside it, its
// banner not; and nothing of a stranger's text unescaped.
TEST_F(Deployment, EveryMailLeavesOneLineInTheGatewaysLogFile) {
  settings_.emplace_back("log", log_file());
  use_fake_quorimal(
      "printf 'QUORIMAL processor for FLIV compile Jan 14 1996.\\r\\n' >&2\n"
      "printf 'Warning: could not write QUORIMAL.LOG\\r\\n' >&2\n"
      "printf 'Thank you.\\r\\n' > FUNCTION.REP\n");
  EXPECT_EQ(run(request_mail("query\n")).status, 0);
  EXPECT_EQ(run(request_mail("query\n", "Precedence: bulk\n")).status, 0);
  EXPECT_EQ(run(request_mail("query\n"), "MAILER-DAEMON@x.example\n\x1b[2J").status, 0);
  set_sendmail_status(75);
  EXPECT_EQ(run(request_mail("query\n")).status, 75);

  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 6u) << read_file(log_file()).value_or("");
  const std::string mail = " sender=<ann@example.org> recipient=<lists-request@example.org> ";
  const std::string expected[] = {
      mail + "quorimal: Warning: could not write QUORIMAL.LOG",
      mail + "answered",
      mail + "dropped: Precedence: bulk",
      " sender=<MAILER-DAEMON@x.example\\x0a\\x1b[2J> recipient=<lists-request@example.org> "
      "dropped: sender MAILER-DAEMON@x.example\\x0a\\x1b[2J is mail software",
      mail + "quorimal: Warning: could not write QUORIMAL.LOG",
      mail + "failed with exit status 75: sendmail failed with status 75",
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // "2024-05-01 13:45:00 +0200" and the rest.
    ASSERT_GT(lines[i].size(), 25u);
    EXPECT_EQ(lines[i].substr(25), expected[i]) << lines[i];
  }
  struct stat st {};
  ASSERT_EQ(::stat(log_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A log the operator named but the gateway cannot use keeps the mail: it
// must not be answered unrecorded.
TEST_F(Deployment, ALogFileThatIsALinkIsNeverWrittenThrough) {
  const std::string outside = root() + "/outside";
  write_file(outside, "untouched\n");
  ASSERT_EQ(::symlink(outside.c_str(), log_file().c_str()), 0);
  settings_.emplace_back("log", log_file());
  const GatewayRun result = run(request_mail("query\n"));
  EXPECT_EQ(result.status, 75) << result.errors;
  EXPECT_EQ(sendmail_calls(), 0);
  EXPECT_FALSE(read_file(root() + "/seen.req"));
  EXPECT_NE(result.errors.find("cannot open log file " + log_file() + ": it is a symbolic link"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(read_file(outside), "untouched\n");
}

// The gateway never runs as root: its files and quorimal's would be root's,
// and a mistake in a setting could write anywhere.
TEST_F(Deployment, RunAsRootItRefusesAndTheMailWaits) {
  if (::geteuid() != 0) GTEST_SKIP() << "the tests do not run as root here";
  keep_privileges_ = true;
  const GatewayRun result = run(request_mail("subscribe fans\n"));
  EXPECT_EQ(result.status, 75) << result.errors;
  EXPECT_NE(result.errors.find("refusing to run as root"), std::string::npos) << result.errors;
  EXPECT_EQ(sendmail_calls(), 0);
  EXPECT_FALSE(read_file(root() + "/seen.req"));
  EXPECT_FALSE(read_file(list_path("FUNCTION.REQ")));
}

}  // namespace
}  // namespace gateway_test
