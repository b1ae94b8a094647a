// Real mail that real software wrote: delivery reports from many mail
// servers, and MIME structures from many mail clients. The collection lives
// outside the repository; these tests run when QUORIMAL_CORPUS names it (in
// the environment, or as a CMake cache variable at configure time) and are
// skipped otherwise.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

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

}  // namespace
}  // namespace gateway_test
