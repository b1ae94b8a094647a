#include "gateway/gateway_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/scratch_dir.h"

namespace quorimal::gateway {
namespace {

std::string content_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Header text is a stranger's: nothing of it may break a line, move a
// terminal's cursor or reach the log as an invalid byte.
TEST(LogEscape, WritesEveryByteOutsidePrintableAsciiAsAnEscape) {
  const struct {
    std::string in;
    std::size_t limit;
    std::string out;
  } cases[] = {
      {"ann@example.org", 100, "ann@example.org"},
      {"a\nFake: line\r\n", 100, "a\\x0aFake: line\\x0d\\x0a"},
      {"\x1b[31mred\x7f", 100, "\\x1b[31mred\\x7f"},
      {"caf\xc3\xa9", 100, "caf\\xc3\\xa9"},
      {std::string("nul\0end", 7), 100, "nul\\x00end"},
      {"back\\slash", 100, "back\\\\slash"},
      {std::string(20, 'x'), 10, "xxxxxxx..."},
      {std::string(10, 'x'), 10, std::string(10, 'x')},
      {"abcde\n\n\n", 10, "abcde..."},  // never half an escape
  };
  for (const auto& c : cases) {
    const std::string escaped = escape_for_log(c.in, c.limit);
    EXPECT_EQ(escaped, c.out) << c.in;
    EXPECT_LE(escaped.size(), c.limit);
  }
}

TEST(LogLine, NamesTheMailAndWhatBecameOfIt) {
  EXPECT_EQ(mail_label("ann@example.org", "lists@example.org"),
            "sender=<ann@example.org> recipient=<lists@example.org>");
  EXPECT_EQ(mail_label(std::nullopt, ""), "sender=(none) recipient=<>");
  EXPECT_EQ(mail_label("a>\n", "x"), "sender=<a>\\x0a> recipient=<x>");

  Outcome answered;
  answered.replied = true;
  EXPECT_EQ(outcome_text(answered), "answered");
  EXPECT_EQ(outcome_text(fail(kExitOk, "Precedence: bulk")), "dropped: Precedence: bulk");
  EXPECT_EQ(outcome_text(fail(kExitTempFail, "list directory busy")),
            "failed with exit status 75: list directory busy");
}

class LogFile : public ::testing::Test {
 protected:
  quorimal_test::ScratchDir scratch_;
  std::string dir_ = scratch_.path();
};

TEST_F(LogFile, IsCreatedPrivateAndAppendedToOneBoundedLineAtATime) {
  const std::string path = dir_ + "/gateway.log";
  {
    std::ofstream(path) << "earlier line\n";
    ::chmod(path.c_str(), 0600);
  }
  GatewayLog log;
  ASSERT_FALSE(log.open_file(path));
  log.write(LOG_INFO, mail_label("ann@example.org", "l@example.org"), "answered");
  log.write(LOG_INFO, mail_label(std::string(5000, 'a'), "l@example.org"),
            "dropped: " + std::string(5000, '\n'));
  const std::string text = content_of(path);
  ASSERT_EQ(text.rfind("earlier line\n", 0), 0u) << text;
  const std::string first = text.substr(13, text.find('\n', 13) + 1 - 13);
  // "2024-05-01 13:45:00 +0200 sender=<...> ..."
  EXPECT_EQ(first.substr(26), "sender=<ann@example.org> recipient=<l@example.org> answered\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  const std::string last = text.substr(text.find('\n', 13) + 1);
  EXPECT_LE(last.size(), 26 + kLogLineLimit + 1);

  const std::string fresh = dir_ + "/new.log";
  GatewayLog created;
  ASSERT_FALSE(created.open_file(fresh));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(LogFile, IsNeverOpenedThroughALinkOrAsSomethingElse) {
  const std::string outside = dir_ + "/outside";
  std::ofstream(outside) << "secret\n";
  ASSERT_EQ(::symlink(outside.c_str(), (dir_ + "/symlink.log").c_str()), 0);
  ASSERT_EQ(::link(outside.c_str(), (dir_ + "/hardlink.log").c_str()), 0);
  for (const char* name : {"/symlink.log", "/hardlink.log", ""}) {
    GatewayLog log;
    const auto error = log.open_file(dir_ + name);
    ASSERT_TRUE(error) << name;
    EXPECT_NE(error->find("cannot open log file " + dir_ + name + ": it "), std::string::npos)
        << *error;
  }
  EXPECT_EQ(content_of(outside), "secret\n");
}

}  // namespace
}  // namespace quorimal::gateway
