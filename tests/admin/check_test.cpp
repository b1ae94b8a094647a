// End-to-end: quorimal-admin check on a site set up as the README's steps
// leave it, then broken in each of the ways an operator's first mistakes
// break it. Every problem is named, and the commands printed to mend it do
// mend it: run as root, they leave a site that checks clean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "admin_harness.h"

namespace quorimal_test {
namespace {

// A site that works: the real quorimal, a sendmail that takes the mail, a
// log file the gateway's user may write, and one list.
class GoodSite : public AdminSite {
 public:
  GoodSite() {
    write_site_file("sendmail", "#!/bin/sh\ncat >/dev/null\n", 0755);
    write_site_file("gateway.log", "", 0640);
    give_to_nobody(site_.file("gateway.log"));
    settings =
        "from = lists-request@example.org\n"
        "quorimal = " +
        program_for_nobody(QUORIMAL_BINARY) + "\n" + "sendmail = " + site_.file("sendmail") + "\n" +
        "log = " + site_.file("gateway.log") + "\n" + "mode = SECURE\n";
    write_site_file("gateway.conf", settings);
    put("FANS.ML", "ann@example.org\r\n");
  }
  std::string settings;
};

// The lines of the check's report that say what to run.
std::vector<std::string> mend_commands(const std::string& report) {
  std::vector<std::string> commands;
  for (const std::string& line : lines_of(report))
    if (line.rfind("  mend: ", 0) == 0) commands.push_back(line.substr(8));
  return commands;
}

int run_in_shell(const std::string& command, const std::string& dir) {
  const RunResult result =
      run_program({.program = "/bin/bash", .dir = dir, .args = {"-c", command}});
  return result.status;
}

TEST(Check, FindsNothingWrongWithAWorkingSite) {
  GoodSite site;
  const RunResult result = site.admin({"check"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "no problems: " + site.lists_.path() +
                            " is ready for the gateway running as " +
                            (running_as_root() ? "nobody" : result.out.substr(0, 0)) + "\n")
      << result.out;
  if (!running_as_root()) return;
  // The same, named, or by the owner himself.
  EXPECT_EQ(site.admin({"check", "nobody"}).status, 0);
  EXPECT_EQ(site.admin({"check"}, true).status, 0);
  // The gateway's user named is not the owner, or is root, as which the
  // gateway never runs.
  const RunResult other = site.admin({"check", "daemon"});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.out.find("belongs to nobody, not to daemon"), std::string::npos) << other.out;
  const RunResult root = site.admin({"check", "root"});
  EXPECT_EQ(root.status, 1);
  EXPECT_NE(root.out.find("the gateway refuses to run as root"), std::string::npos) << root.out;
}

TEST(Check, NamesEachProblemWithTheCommandThatMendsIt) {
  if (!running_as_root()) GTEST_SKIP() << "the mistakes are files root leaves behind";
  struct Case {
    const char* name;
    std::function<void(GoodSite&)> breaks;
    std::string problem;  // a part of the report
  };
  auto as_root = [](GoodSite& site, const std::string& name, const std::string& content,
                    mode_t mode) {
    site.lists_.write(name, content);
    ::chmod(site.lists_.file(name).c_str(), mode);
  };
  const std::string key(32, 'k');
  const std::vector<Case> cases = {
      {"a list the gateway cannot write",
       [](GoodSite& s) { ::lchown(s.lists_.file("FANS.ML").c_str(), 0, 0); },
       "FANS.ML cannot be read and written by nobody"},
      {"a request left by a run by hand",
       [&](GoodSite& s) { as_root(s, "FUNCTION.REQ", "Apparently-From: a@b\n\n", 0644); },
       "FUNCTION.REQ is left over"},
      {"a stale work file", [&](GoodSite& s) { as_root(s, "QUORIMAL.$$$", "x\r\n", 0600); },
       "QUORIMAL.$$$ is left over"},
      {"a list named in small letters", [](GoodSite& s) { s.put("birders.ml", ""); },
       "do not count birders.ml as a list"},
      {"a list in small letters beside its own",
       [](GoodSite& s) { s.put("fans.ml", "bob@example.org\r\n"); },
       "do not count fans.ml as a list"},
      {"a list that is a link",
       [](GoodSite& s) {
         s.write_site_file("elsewhere", "ann@example.org\r\n");
         s.lists_.remove("FANS.ML");
         ASSERT_EQ(::symlink(s.site_.file("elsewhere").c_str(), s.lists_.file("FANS.ML").c_str()),
                   0);
       },
       "FANS.ML is a symbolic link"},
      {"a list with a second name",
       [](GoodSite& s) {
         ASSERT_EQ(::link(s.lists_.file("FANS.ML").c_str(), s.lists_.file("SAVED").c_str()), 0);
       },
       "FANS.ML has 2 hard links"},
      {"a key others may read", [&](GoodSite& s) { s.put("QUORIMAL.KEY", key, 0644); },
       "has mode 0644, not 0600"},
      {"a key of another size", [&](GoodSite& s) { s.put("QUORIMAL.KEY", key.substr(1), 0600); },
       "holds 31 bytes"},
      {"a key of zeros", [&](GoodSite& s) { s.put("QUORIMAL.KEY", std::string(32, '\0'), 0600); },
       "is all zero bytes"},
      {"a key root made", [&](GoodSite& s) { as_root(s, "QUORIMAL.KEY", key, 0600); },
       "does not belong to nobody"},
      {"a list directory root made", [](GoodSite& s) { ::lchown(s.lists_.path().c_str(), 0, 0); },
       "belongs to root"},
      {"a greeting the gateway cannot read",
       [&](GoodSite& s) { as_root(s, "QUORIMAL.TXT", "Hello\r\n", 0600); },
       "QUORIMAL.TXT cannot be read by nobody"},
      {"a log the gateway cannot write",
       [](GoodSite& s) { ::lchown(s.site_.file("gateway.log").c_str(), 0, 0); },
       "gateway.log cannot be read and written by nobody"},
      {"a log the gateway cannot make", [](GoodSite& s) { s.site_.remove("gateway.log"); },
       "gateway.log is missing and cannot be made by nobody"},
      {"settings the gateway cannot read",
       [](GoodSite& s) { ::chmod(s.site_.file("gateway.conf").c_str(), 0600); },
       "(as nobody, the gateway's user)"},
      {"a quorimal the gateway cannot run",
       [](GoodSite& s) {
         s.write_site_file("quorimal", "#!/bin/sh\n", 0700);
         s.write_site_file("gateway.conf",
                           s.settings + "quorimal = " + s.site_.file("quorimal") + "\n");
       },
       "cannot be run by nobody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GoodSite site;
    c.breaks(site);
    const RunResult broken = site.admin({"check"});
    EXPECT_EQ(broken.status, 1) << broken.out << broken.err;
    EXPECT_NE(broken.out.find("problem: "), std::string::npos) << broken.out;
    EXPECT_NE(broken.out.find(c.problem), std::string::npos) << broken.out;
    const std::vector<std::string> commands = mend_commands(broken.out);
    EXPECT_FALSE(commands.empty()) << broken.out;
    for (const std::string& command : commands)
      EXPECT_EQ(run_in_shell(command, site.site_.path()), 0) << command;
    const RunResult mended = site.admin({"check"});
    EXPECT_EQ(mended.status, 0) << "after " << ::testing::PrintToString(commands) << ":\n"
                                << mended.out;
  }
}

// Mistakes in the settings are named with their line and what to write
// there: the gateway stops at the first of them, and never runs in a weaker
// mode.
TEST(Check, NamesEveryMistakeInTheSettings) {
  GoodSite site;
  site.write_site_file("gateway.conf", site.settings +
                                           "mdoe = SECURE\n"
                                           "mode = SECUER\n"
                                           "sendmail = /nonexistent/sendmail\n");
  const RunResult result = site.admin({"check"});
  EXPECT_EQ(result.status, 1);
  const std::string config = site.site_.file("gateway.conf");
  for (const std::string& expected : std::vector<std::string>{
           "problem: " + config + ": line 6: unknown setting \"mdoe\"\n  edit: " + config +
               ": mend that line",
           "problem: " + config + ": line 7: mode word \"SECUER\" is not one quorimal knows",
           "  edit: " + config + ": mode = SECURE",
           "problem: sendmail (/nonexistent/sendmail) is not there",
           "3 problems in " + site.lists_.path()}) {
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\nin:\n" << result.out;
  }
}

}  // namespace
}  // namespace quorimal_test
