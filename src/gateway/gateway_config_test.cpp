/*
 * Checks the settings code from the inside out: config text held in a string, then argument lists,
 * then both joined by load_config with a real file in the test's temporary directory, and finally
 * check_config on fields set by hand. Messages are mostly compared by their beginning, which holds
 * the line or option and the key, so the wording after it can change. Where a test passes a null
 * error it looks at the result alone, and the code under test has to accept that.
 */
#include "gateway/gateway_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace quorimal::gateway {
namespace {

// Besides the keys, the text carries the layouts a file may have: a CRLF line end, leading blanks,
// no blanks around '=', and a value with an '=' of its own. Its numbers differ from the built-in
// defaults, so a line that was passed over would show.
TEST(ConfigText, SetsEveryKeyAndIgnoresCommentsAndBlankLines) {
  GatewayConfig config;
  Error error;
  // Asserted, not just expected: after a failure the field checks below would only add noise.
  ASSERT_TRUE(
      apply_config_text("# gateway settings\n"
                        "\n"
                        "from = lists-request@example.org\r\n"
                        "  envelope_from=owner@example.org\n"
                        "quorimal = /opt/q/bin/quorimal\n"
                        "sendmail = /usr/lib/sendmail\n"
                        "lock_wait = 30\n"
                        "mode = secure EXPIRE=3\n"
                        "log = /var/log/quorimal-gateway.log\n"
                        "owner = fans-owner@example.org\n"
                        "max_commands = 10\n"
                        "max_reply_bytes = 4096\n"
                        "time_limit = 30\n"
                        "address_commands = yes\n"
                        "posting = moderated\n"
                        "batch_size = 100\n"
                        "list_address = {list}@lists.example.org\n"
                        "bounce_address = {list}-bounces@lists.example.org\n"
                        "bounce_days = 5\n"
                        "bounce_window = 60\n",
                        config, &error))
      << error.text;
  // This line ended in CRLF; a carriage return left in place would make the strings differ.
  EXPECT_EQ(config.reply_from, "lists-request@example.org");
  EXPECT_EQ(config.envelope_from, "owner@example.org");
  EXPECT_EQ(config.quorimal_path, "/opt/q/bin/quorimal");
  EXPECT_EQ(config.sendmail_path, "/usr/lib/sendmail");
  EXPECT_EQ(config.lock_wait_seconds, 30);
  // The mode keeps its lower case and its second '=', since the value is stored as written and the
  // line is divided at the first '='.
  EXPECT_EQ(config.quorimal_mode, "secure EXPIRE=3");
  EXPECT_EQ(config.log_path, "/var/log/quorimal-gateway.log");
  EXPECT_EQ(config.owner, "fans-owner@example.org");
  EXPECT_EQ(config.max_commands, 10);
  EXPECT_EQ(config.max_reply_bytes, 4096u);
  EXPECT_EQ(config.time_limit_seconds, 30);
  EXPECT_TRUE(config.address_commands);
  EXPECT_EQ(config.posting, PostingRule::kModerated);
  EXPECT_EQ(config.batch_size, 100);
  EXPECT_EQ(config.list_address, "{list}@lists.example.org");
  EXPECT_EQ(config.bounce_address, "{list}-bounces@lists.example.org");
  EXPECT_EQ(config.bounce_days, 5);
  EXPECT_EQ(config.bounce_window, 60);

  // A second object that no text has touched shows the defaults themselves.
  const GatewayConfig defaults;
  EXPECT_EQ(defaults.posting, PostingRule::kMembers);
  EXPECT_EQ(defaults.batch_size, 500);
  EXPECT_EQ(defaults.max_commands, 25);
  EXPECT_EQ(defaults.max_reply_bytes, 1024u * 1024u);
  EXPECT_EQ(defaults.time_limit_seconds, 120);
  EXPECT_EQ(defaults.log_path, "");
  EXPECT_FALSE(defaults.address_commands);
}

TEST(ConfigText, NamesTheLineOfAMistake) {
  // Each text is paired with the beginning of its message. Several numbers lie one step outside
  // their range, such as 0 where 1 is the least and 31 where 30 is the most; "10s" has a valid
  // number in front and must still fail.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"from = a@example.org\nfrm = b@example.org\n", "line 2: unknown setting \"frm\""},
      {"just words\n", "line 1: expected \"key = value\""},
      {"lock_wait = soon\n", "line 1: lock_wait must be"},
      {"lock_wait = -1\n", "line 1: lock_wait must be"},
      {"lock_wait = 10s\n", "line 1: lock_wait must be"},
      {"max_commands = 0\n", "line 1: max_commands must be a number of command lines from 1"},
      {"max_reply_bytes = 10\n", "line 1: max_reply_bytes must be a number of bytes from 1024"},
      {"time_limit = 0\n", "line 1: time_limit must be a number of seconds from 1"},
      {"log = quorimal.log\n", "line 1: log must be an absolute path"},
      {"address_commands = on\n", "line 1: address_commands must be yes or no"},
      {"bounce_days = 31\n", "line 1: bounce_days must be a number of days from 1 to 30"},
      {"bounce_window = 0\n", "line 1: bounce_window must be a number of days from 1 to 365"},
      // An address that is cut short (a missing mail domain) names the key
      // and how to mend it.
      {"\nfrom = lists-request@\n",
       "line 2: from = \"lists-request@\" is not a plain address local@domain; write a whole "
       "address there, or leave from unset to reply from the address each request was sent to"},
      {"envelope_from = <owner@example.org>\n", "line 1: envelope_from = \"<owner@example.org>\""},
      {"owner = fans-owner\n", "line 1: owner = \"fans-owner\" is not a plain address"},
      // A mode quorimal would run without is no mode at all.
      {"mode = SECUER\n", "line 1: mode word \"SECUER\" is not one quorimal knows"},
      {"mode = SECURE EXPIRE=0\n", "line 1: mode word \"EXPIRE=0\""},
      {"mode = CONFIRM,SECURE\n", "line 1: mode word \"CONFIRM,SECURE\""},
      {"posting = everyone\n", "line 1: posting must be members, moderated or anyone"},
      {"batch_size = 0\n", "line 1: batch_size must be a number of recipients from 1 to 2000"},
      {"list_address = fans@example.org\n",
       "line 1: list_address = \"fans@example.org\" is not an address with {list}"},
      {"bounce_address = bounces@{list}.example.org\n",
       "line 1: bounce_address = \"bounces@{list}.example.org\" is not an address with {list}"},
      {"bounce_address = {list}+bounces@example.org\n",
       "line 1: bounce_address = \"{list}+bounces@example.org\" holds '+'"},
  };
  // A new config and error for each case, so nothing carries over from the one before.
  for (const auto& c : cases) {
    GatewayConfig config;
    Error error;
    ASSERT_FALSE(apply_config_text(c.text, config, &error)) << c.text;
    // rfind with position 0 can match only at the very start, so it returns 0 for a prefix and
    // npos otherwise, without searching the rest of the message.
    EXPECT_EQ(error.text.rfind(c.expected, 0), 0u) << error.text;
    // Matters for the mode cases: in "SECURE EXPIRE=0" the first word is good, yet none of the
    // value may be stored.
    EXPECT_EQ(config.quorimal_mode, "");
  }
  // The first mistake is told; the lines after it still count, so that the
  // log they name gets the message.
  GatewayConfig config;
  Error error;
  // Two wrong lines come before a right one. The second mistake must not replace the message of
  // the first, and neither may keep the log path from being set.
  EXPECT_FALSE(
      apply_config_text("mdoe = SECURE\nlock_wait = x\nlog = /var/log/q.log\n", config, &error));
  EXPECT_EQ(error.text, "line 1: unknown setting \"mdoe\"");
  EXPECT_EQ(config.log_path, "/var/log/q.log");
}

TEST(CommandLine, SplitsOptionsAndTheListDirectory) {
  // The same object serves every call here, which works because parse_command_line clears it
  // first. Without that, the --post of one call would clash with the --resume of the next.
  CommandLine line;
  ASSERT_TRUE(parse_command_line({"gw", "--bounces=FANS", "/srv/lists"}, line, nullptr));
  EXPECT_EQ(line.bounces, "FANS");
  // An empty name is refused, as an empty field stands for a mode that was not asked for.
  EXPECT_FALSE(parse_command_line({"gw", "--bounces=", "/srv/lists"}, line, nullptr));
  Error no_list;
  // The slash and dots keep "../fans" from being a list name, so it cannot lead out of the list
  // directory.
  EXPECT_FALSE(parse_command_line({"gw", "--bounces=../fans", "/srv/lists"}, line, &no_list));
  EXPECT_EQ(no_list.text.rfind("--bounces: \"../fans\" is no list name", 0), 0u) << no_list.text;
  ASSERT_TRUE(parse_command_line({"gw", "--from=a@example.org", "--config=/x.conf", "/srv/lists"},
                                 line, nullptr));
  EXPECT_EQ(line.list_directory, "/srv/lists");
  EXPECT_EQ(line.config_path, "/x.conf");
  // --config has a field of its own and does not count among the settings, so --from is the only
  // entry.
  ASSERT_EQ(line.settings.size(), 1u);
  EXPECT_EQ(line.settings[0].first, "from");

  // Without the "--" this directory would be refused as an unknown option because of its dash.
  ASSERT_TRUE(parse_command_line({"gw", "--", "-odd-dir"}, line, nullptr));
  EXPECT_EQ(line.list_directory, "-odd-dir");
  // No list directory is given, and none is needed for help or version.
  ASSERT_TRUE(parse_command_line({"gw", "--help"}, line, nullptr));
  EXPECT_TRUE(line.help);
  ASSERT_TRUE(parse_command_line({"gw", "--version"}, line, nullptr));
  EXPECT_TRUE(line.version);

  ASSERT_TRUE(
      parse_command_line({"gw", "--post=FANS", "--batch-size=10", "/srv/lists"}, line, nullptr));
  EXPECT_EQ(line.post, "FANS");
  EXPECT_EQ(line.list_directory, "/srv/lists");
  ASSERT_TRUE(parse_command_line({"gw", "--resume", "/srv/lists"}, line, nullptr));
  EXPECT_TRUE(line.resume);

  // In turn: no directory, two directories, an option with one dash, an option without '=', an
  // empty file name, an empty list name, and two pairs of modes that exclude each other.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"gw"},
                                             {"gw", "/a", "/b"},
                                             {"gw", "-f", "/a"},
                                             {"gw", "--from", "/a"},
                                             {"gw", "--config=", "/a"},
                                             {"gw", "--post=", "/a"},
                                             {"gw", "--post=FANS", "--resume", "/a"},
                                             {"gw", "--post=FANS", "--bounces=FANS", "/a"}}) {
    EXPECT_FALSE(parse_command_line(bad, line, nullptr)) << bad.size();
  }
}

// Writes a small valid config file before each test and removes it afterwards. A test that needs
// other contents writes over it.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "gateway_config_test.conf";
    // The stream is a temporary that is closed at the end of the statement, so the text is on disk
    // before a test reads it.
    std::ofstream(path_) << "from = file@example.org\nlock_wait = 5\n";
  }
  // Runs even when an ASSERT has ended the test early, so the file does not stay behind.
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(ConfigFile, CommandLineOverridesTheFileWhichOverridesDefaults) {
  CommandLine line;
  // lock_wait passes through all three layers: 120 built in, 5 from the file, 9 from the option.
  // The file alone sets from, and nothing sets sendmail, so each layer can be seen in the result.
  ASSERT_TRUE(parse_command_line({"gw", "--config=" + path_, "--lock-wait=9", "/srv/lists"}, line,
                                 nullptr));
  GatewayConfig config;
  Error error;
  // The default path names no file, so the address checked below can only come from the file given
  // with --config.
  ASSERT_TRUE(load_config(line, "/nonexistent/default.conf", config, &error)) << error.text;
  EXPECT_EQ(config.reply_from, "file@example.org");
  EXPECT_EQ(config.lock_wait_seconds, 9);
  EXPECT_EQ(config.sendmail_path, "/usr/sbin/sendmail");
  EXPECT_EQ(config.list_directory, "/srv/lists");
}

TEST_F(ConfigFile, AMissingDefaultFileIsFineButAMissingNamedOneIsNot) {
  CommandLine line;
  GatewayConfig config;
  ASSERT_TRUE(parse_command_line({"gw", "/srv/lists"}, line, nullptr));
  // Passes although nothing was read: the list directory is absolute and the built-in values
  // satisfy check_config.
  EXPECT_TRUE(load_config(line, "/nonexistent/default.conf", config, nullptr));
  EXPECT_EQ(config.reply_from, "");

  ASSERT_TRUE(parse_command_line({"gw", "/srv/lists"}, line, nullptr));
  // The same arguments, but now the default file exists and is read without being named.
  EXPECT_TRUE(load_config(line, path_, config, nullptr));
  EXPECT_EQ(config.reply_from, "file@example.org");

  ASSERT_TRUE(
      parse_command_line({"gw", "--config=/nonexistent/named.conf", "/srv/lists"}, line, nullptr));
  // The default file exists here, yet it does not stand in for the named one that is missing.
  EXPECT_FALSE(load_config(line, path_, config, nullptr));
}

// A wrong address says where it was set: the file and its line, or the
// option of the command line.
TEST_F(ConfigFile, AnUnusableAddressNamesTheFileOrTheOptionToFix) {
  std::ofstream(path_) << "# settings\nfrom = lists-request@\n";
  CommandLine line;
  GatewayConfig config;
  ASSERT_TRUE(parse_command_line({"gw", "--config=" + path_, "/srv/lists"}, line, nullptr));
  Error from_file;
  ASSERT_FALSE(load_config(line, "/nonexistent/default.conf", config, &from_file));
  // The message is built in layers: read_config_file adds the path, apply_config_text the line,
  // and set_address the key with its value.
  EXPECT_EQ(from_file.text.rfind(path_ + ": line 2: from = \"lists-request@\"", 0), 0u)
      << from_file.text;

  // No file is named this time and the default does not exist, so the option is the only source of
  // a mistake.
  ASSERT_TRUE(parse_command_line({"gw", "--from=@example.org", "/srv/lists"}, line, nullptr));
  Error from_option;
  ASSERT_FALSE(load_config(line, "/nonexistent/default.conf", config, &from_option));
  EXPECT_EQ(from_option.text.rfind("command line, option --from: from = \"@example.org\"", 0), 0u)
      << from_option.text;
}

TEST(CheckConfig, RefusesSettingsThatCouldMisdirectAReply) {
  // Returns true when the config is refused. Each call starts from settings that pass and alters
  // them in one respect, so a refusal can be put down to that change.
  const auto with = [](auto change) {
    GatewayConfig config;
    config.list_directory = "/srv/lists";
    change(config);
    return !check_config(config, nullptr);
  };
  // The unchanged config has to pass; otherwise the expectations below would hold for the wrong
  // reason.
  EXPECT_FALSE(with([](GatewayConfig&) {}));
  EXPECT_TRUE(with([](GatewayConfig& c) { c.list_directory = "lists"; }));
  EXPECT_TRUE(with([](GatewayConfig& c) { c.quorimal_path = "quorimal"; }));
  EXPECT_TRUE(with([](GatewayConfig& c) { c.sendmail_path = "sendmail"; }));
  // Written straight into the field, past set_setting, so it is the test in check_config that has
  // to catch it. A display name with angle brackets suits a header but is not a plain address.
  EXPECT_TRUE(with([](GatewayConfig& c) { c.reply_from = "Lists <lists@example.org>"; }));
  // With its leading dash this address could be taken for an option on a program's command line.
  EXPECT_TRUE(with([](GatewayConfig& c) { c.envelope_from = "-bs@example.org"; }));
  EXPECT_TRUE(with([](GatewayConfig& c) { c.quorimal_mode = "CONFIRM\nX"; }));
  // No member could ever reach the probe.
  EXPECT_TRUE(with([](GatewayConfig& c) {
    // Each number is within its own range, so only the comparison of the two can refuse them.
    c.bounce_days = 10;
    c.bounce_window = 5;
  }));
}

}  // namespace
}  // namespace quorimal::gateway
