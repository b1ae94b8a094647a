// Real mail that real software wrote: delivery reports from many mail
// servers, and MIME structures from many mail clients. The collection lives
// outside the repository; these tests run when QUORIMAL_CORPUS names it (in
// the environment, or as a CMake cache variable at configure time) and are
// skipped otherwise.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "gateway_harness.h"

namespace gateway_test {
namespace {

// The corpus folder, or empty when none was named. A relative path is
// taken from the project's root, where CI names it, not from the build
// directory the tests run in.
std::string corpus_root() {
  std::string root;
  if (const char* value = std::getenv("QUORIMAL_CORPUS"); value != nullptr && *value != '\0') {
    root = value;
  } else {
#ifdef GATEWAY_CORPUS_DEFAULT
    root = GATEWAY_CORPUS_DEFAULT;
#endif
  }
  if (!root.empty() && root.front() != '/') root = std::string(GATEWAY_PROJECT_ROOT) + "/" + root;
  return root;
}

constexpr const char* kHowToRun =
    "no corpus of real-world mail named; run with QUORIMAL_CORPUS=/path/to/corpus (e.g. "
    "QUORIMAL_CORPUS=../shared/corpus ctest --test-dir build/default -R Corpus), or configure "
    "with -DQUORIMAL_CORPUS=/path/to/corpus";

std::vector<std::filesystem::path> corpus(const char* folder) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = std::filesystem::path(corpus_root()) / folder;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

constexpr const char* kRecordingQuorimal =
    "cp FUNCTION.REQ ../seen.req\n"
    "printf 'ok\\r\\n' > FUNCTION.REP\n";

class Corpus : public GatewayTest {
 protected:
  void SetUp() override {
    if (corpus_root().empty()) GTEST_SKIP() << kHowToRun;
    GatewayTest::SetUp();
    use_fake_quorimal(kRecordingQuorimal);
  }
};

// A mail server delivers a delivery report with the null envelope sender,
// which alone stops the gateway. Some old or broken servers do not, so each
// report here is given with no envelope sender and must be recognised from
// its headers alone.
TEST_F(Corpus, NoDeliveryReportIsAnswered) {
  const auto files = corpus("bounces");
  ASSERT_GT(files.size(), 50u) << "corpus missing at " << corpus_root();
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    // Not a report: a person's answer that ended up among the reports.
    if (file.filename() == "groupwise_03.txt") continue;
    std::remove((root() + "/sendmail.calls").c_str());
    const GatewayRun result = run(read_file(file).value_or(""), std::nullopt);
    EXPECT_EQ(sendmail_calls(), 0) << result.errors;
    EXPECT_FALSE(read_file(root() + "/seen.req")) << "quorimal ran";
    // A dropped report is a successful delivery, or at worst a refusal of
    // a sender that cannot be used; never a retry.
    EXPECT_TRUE(result.status == 0 || result.status == 65) << result.status << " " << result.errors;
  }
}

TEST_F(Corpus, EveryMimeStructureGetsAReplyOrAClearRefusal) {
  use_real_quorimal();  // the fake one serves when this build has none
  const auto files = corpus("mime");
  ASSERT_GT(files.size(), 40u) << "corpus missing at " << corpus_root();
  int replies = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::remove((root() + "/sendmail.calls").c_str());
    const GatewayRun result = run(read_file(file).value_or(""), std::nullopt);
    if (result.status == 0 && sendmail_calls() == 1) {
      ++replies;
      EXPECT_NE(sent_mail().find("Auto-Submitted: auto-replied"), std::string::npos);
      continue;
    }
    EXPECT_EQ(sendmail_calls(), 0);
    // A refusal: dropped without a reply (0) or given back as unanswerable
    // (65), with its reason on one line.
    EXPECT_TRUE(result.status == 0 || result.status == 65) << result.status << " " << result.errors;
    EXPECT_EQ(result.errors.rfind("quorimal-gateway: ", 0), 0u) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
  }
  EXPECT_GT(replies, 20);
}

// The same reports at a list's bounce address: every one is read to its
// end without a retry, and the recipient that failed is found in each
// standard report that says one failed and in the text of each kind of old
// server below. Nobody is a member, so nothing is marked.
TEST_F(Corpus, TheBounceAddressFindsWhoFailed) {
  const auto files = corpus("bounces");
  ASSERT_GT(files.size(), 50u) << "corpus missing at " << corpus_root();
  write_file(list_path("FANS.ML"), "member@example.org\r\n");
  settings_.emplace_back("log", root() + "/gateway.log");
  extra_env_ = {"RECIPIENT=fans-bounces@example.org"};
  const std::map<std::string, std::string> plain = {
      {"exim_01.txt", "userx@its.example.nl"}, {"groupwise_01.txt", "userx@example.EDU"},
      {"postfix_01.txt", "xxxxx@local.ie"},    {"qmail_01.txt", "userx@example.de"},
      {"simple_01.txt", "bbbsss@example.com"}, {"smtp32_01.txt", "userx@example.ph"},
      {"yahoo_01.txt", "userx@example.com"},   {"microsoft_02.txt", "userx@example.COM"},
  };
  std::size_t standard = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string report = read_file(file).value_or("");
    const GatewayRun result = run(report, "", {"--bounces=FANS"});
    EXPECT_EQ(result.status, 0) << result.errors;
    std::string log = read_file(root() + "/gateway.log").value_or("");
    log = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_NE(log.find(" bounce: "), std::string::npos) << log;
    std::string folded = report;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool says_failed =
        folded.find("\naction: failed") != std::string::npos &&
        folded.find("content-type: message/delivery-status") != std::string::npos;
    const auto known = plain.find(file.filename().string());
    // Not reports of a failure for good: an X.400 recipient that timed out
    // (4.4.7), and a report forwarded inside another mail.
    const bool exception = file.filename() == "dsn_02.txt" || file.filename() == "dsn_15.txt";
    standard += says_failed;
    if ((says_failed && !exception) || known != plain.end()) {
      EXPECT_NE(log.find("bounce: failed: "), std::string::npos) << log;
    }
    if (known != plain.end()) {
      EXPECT_NE(log.find(known->second), std::string::npos) << log;
    }
  }
  EXPECT_GT(standard, 5u);
  EXPECT_EQ(sendmail_calls(), 0);
  EXPECT_EQ(read_file(list_path("GATEWAY.BNC")).value_or(""), "");
}

}  // namespace
}  // namespace gateway_test
