// End-to-end: the built quorimal-admin on scratch list directories, as an
// operator runs it, as root and as the directory's owner, beside the real
// quorimal. Every list directory belongs to the unprivileged test user, as a
// served one belongs to the user the mail server runs the gateway as.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "admin_harness.h"
#include "harness.h"
#include "support/independent_hmac.h"

namespace quorimal_test {
namespace {

// add and remove make the change SUBSCRIBE and UNSUBSCRIBE make, for all the
// addresses in one rewrite, keep the list the owner's, and log one line per
// address naming the operator; members shows the lines as stored.
TEST_F(Admin, AddAndRemoveChangeTheListAsSubscribeAndUnsubscribeDo) {
  put("FANS.ML", "ann@example.org\r\nBob@Example.org\r\n\r\nbob@example.org \r\n", 0640);

  RunResult added = admin({"add", "fans", "cy@example.org", "BOB@example.org"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out,
            "FANS: subscribed cy@example.org\nFANS: already subscribed BOB@example.org\n");
  EXPECT_EQ(lists_.read("FANS.ML"),
            "cy@example.org\r\nBOB@example.org\r\nann@example.org\r\nbob@example.org \r\n");

  RunResult removed = admin({"remove", "FANS", "ann@example.org", "zed@example.org"}, true);
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "FANS: unsubscribed ann@example.org\nFANS: not subscribed zed@example.org\n");

  RunResult listed = admin({"members", "Fans"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "cy@example.org\nBOB@example.org\nbob@example.org \n");
  EXPECT_EQ(admin({"lists"}).out, "FANS 3\n");

  if (running_as_root()) {
    for (const char* name : {"FANS.ML", "QUORIMAL.LOG"})
      EXPECT_EQ(info(lists_.file(name)).uid, kNobody) << name;
    EXPECT_EQ(info(lists_.file("FANS.ML")).mode, 0640u);
    EXPECT_EQ(log_entries(lists_),
              (std::vector<std::string>{"Userid: cy@example.org, command: SUB:root FANS",
                                        "Userid: BOB@example.org, command: SUB:root FANS",
                                        "Userid: ann@example.org, command: UNS:nobody FANS",
                                        "Userid: zed@example.org, command: UNS:nobody FANS"}));
  }
  EXPECT_EQ(lists_.entries(), (std::vector<std::string>{"FANS.ML", "QUORIMAL.LOG"}));
}

// An address that is not one mailbox would be read by the mail server as
// something else; a command holding one changes nothing at all.
TEST_F(Admin, RefusesWhatIsNotOneMailboxAndChangesNothing) {
  const std::string before = "ann@example.org\r\n";
  put("FANS.ML", before);
  const struct {
    const char* command;
    std::string address;
  } cases[] = {
      {"add", "a@example.org, b@example.org"},
      {"add", "|/bin/sh@example.org"},
      {"add", ":include:/etc/passwd@example.org"},
      {"add", "-f@example.org"},
      {"add", "two@@example.org"},
      {"add", "no-at-sign"},
      {"add", "x@example.org;y@example.org"},
      {"add", std::string(250, 'a') + "@example.org"},
      {"remove", "ann"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    RunResult result = admin({c.command, "FANS", "cy@example.org", c.address});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("quorimal-admin: refused, "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing changed"), std::string::npos) << result.err;
    EXPECT_EQ(lists_.read("FANS.ML"), before);
  }
  EXPECT_EQ(admin({"add", "BIRDERS", "cy@example.org"}).status, 1);
  EXPECT_EQ(lists_.entries(), std::vector<std::string>{"FANS.ML"});
}

// A large import into a large list: the new addresses on top in the order
// of the file, the members' lines as they were, one log line per address
// added, from a file or from standard input.
TEST_F(Admin, ImportAddsTheNewAddressesInOneRewrite) {
  const std::string old = members("old", 30000);
  put("FANS.ML", old);
  std::string file;
  std::string added;
  for (int i = 0; i < 10000; ++i) {
    file += "OLD" + std::to_string(i * 3) + "@Example.org\r\n";
    file += "  new" + std::to_string(i) + "@example.org\t\n\n";
    added += "new" + std::to_string(i) + "@example.org\r\n";
  }
  file += "new7@EXAMPLE.org\n";
  write_site_file("import.txt", file);

  RunResult result = admin({"import", "FANS", site_.file("import.txt")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "FANS: 10000 added, 10000 already members, 1 repeated lines skipped\n");
  EXPECT_TRUE(lists_.read("FANS.ML") == added + old);
  const std::vector<std::string> logged = log_entries(lists_);
  ASSERT_EQ(logged.size(), 10000u);
  if (running_as_root()) {
    EXPECT_EQ(logged.back(), "Userid: new9999@example.org, command: SUB:root FANS");
  }

  // Again, from standard input: nothing new, nothing written.
  RunResult again = admin({"import", "FANS", "-"}, false, site_.file("import.txt"));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "FANS: 0 added, 20000 already members, 1 repeated lines skipped\n");
  EXPECT_EQ(log_entries(lists_).size(), 10000u);
}

// One bad line and nothing is imported; every bad line is named by number.
TEST_F(Admin, ABadImportLineChangesNothing) {
  put("FANS.ML", "ann@example.org\r\n");
  write_site_file("import.txt",
                  "cy@example.org\n"
                  "dee@example.org\n"
                  "eve@example.org, mallory@example.org\n"
                  "fay@example.org\n"
                  "|/usr/bin/logger@example.org\n");
  RunResult result = admin({"import", "FANS", site_.file("import.txt")});
  EXPECT_EQ(result.status, 1);
  const std::string file = site_.file("import.txt");
  EXPECT_NE(result.err.find(file + ":3: refused, not one mailbox: eve@example.org, mallory"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(file + ":5: refused, not one mailbox: |/usr/bin/logger"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("nothing imported"), std::string::npos);
  EXPECT_EQ(lists_.read("FANS.ML"), "ann@example.org\r\n");
  EXPECT_EQ(lists_.entries(), std::vector<std::string>{"FANS.ML"});
}

// A new list has the owner of the directory and the mode of its siblings,
// whoever makes it; no list is made twice, in any letter case.
TEST_F(Admin, CreateGivesTheListToTheDirectoryOwner) {
  put("FANS.ML", "", 0660);
  RunResult by_root = admin({"create", "birders"});
  EXPECT_EQ(by_root.status, 0) << by_root.err;
  EXPECT_EQ(by_root.out.rfind("created " + lists_.path() + "/BIRDERS.ML (owner ", 0), 0u)
      << by_root.out;
  EXPECT_NE(by_root.out.find(", mode 0660)\n"), std::string::npos) << by_root.out;
  RunResult by_owner = admin({"create", "HIKERS"}, true);
  EXPECT_EQ(by_owner.status, 0) << by_owner.err;
  for (const char* name : {"BIRDERS.ML", "HIKERS.ML"}) {
    EXPECT_EQ(lists_.read(name), "");
    EXPECT_EQ(info(lists_.file(name)).mode, 0660u);
    if (running_as_root()) {
      EXPECT_EQ(info(lists_.file(name)).uid, kNobody);
    }
  }

  put("walkers.ml", "");
  for (const char* name : {"FANS", "Walkers"}) {
    RunResult twice = admin({"create", name});
    EXPECT_EQ(twice.status, 1) << name;
    EXPECT_NE(twice.err.find("exists already"), std::string::npos) << twice.err;
  }
  EXPECT_EQ(admin({"create", "fan.club"}).status, 2);
  EXPECT_EQ(lists_.entries(),
            (std::vector<std::string>{"BIRDERS.ML", "FANS.ML", "HIKERS.ML", "walkers.ml"}));
}

// A directory the gateway could not use is not changed: root gives nothing
// to root, and another user gives nothing to itself.
TEST_F(Admin, ChangesOnlyAsTheDirectoryOwner) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give the directory away";
  put("FANS.ML", "ann@example.org\r\n");
  ::chown(lists_.path().c_str(), 0, 0);
  RunResult by_root = admin({"add", "FANS", "cy@example.org"});
  EXPECT_EQ(by_root.status, 1);
  EXPECT_NE(by_root.err.find("belongs to root, and the gateway never runs as root"),
            std::string::npos)
      << by_root.err;
  RunResult by_other = admin({"create", "BIRDERS"}, true);
  EXPECT_EQ(by_other.status, 1);
  EXPECT_NE(by_other.err.find("only root or root, the owner of"), std::string::npos)
      << by_other.err;
  EXPECT_EQ(lists_.read("FANS.ML"), "ann@example.org\r\n");
  EXPECT_EQ(lists_.entries(), std::vector<std::string>{"FANS.ML"});
  // Looking is harmless.
  EXPECT_EQ(admin({"members", "FANS"}).out, "ann@example.org\n");
}

// Many quorimal runs and many admin runs start at the same instant on one
// large list: each takes the directory's lock in turn, and no member is
// lost.
TEST_F(Admin, TheLockKeepsEveryMemberAcrossQuorimalRuns) {
  const std::string old = members("old", 30000);
  put("FANS.ML", old);
  put("FUNCTION.REQ", "Apparently-From: sender@example.org\n\n");
  constexpr int kRuns = 8;
  std::vector<pid_t> pids;
  {
    Gate gate;
    for (int i = 0; i < kRuns; ++i) {
      Launch quorimal{.dir = lists_.path(), .args = {"SUB", "FANS"}, .as_nobody = true};
      gate.hold(quorimal);
      pids.push_back(start_program(quorimal));
      Launch admin{.program = ADMIN_BINARY,
                   .dir = site_.path(),
                   .args = {"--config=" + site_.file("gateway.conf"), lists_.path(), "add", "FANS",
                            "a" + std::to_string(i) + "@example.org",
                            "b" + std::to_string(i) + "@example.org"}};
      gate.hold(admin);
      pids.push_back(start_program(admin));
    }
    gate.open();
  }
  for (pid_t pid : pids) EXPECT_EQ(wait_for(pid).status, 0);

  std::set<std::string> after;
  for (const std::string& line : lines_of(lists_.read("FANS.ML"))) after.insert(line);
  std::set<std::string> expected;
  for (const std::string& line : lines_of(old)) expected.insert(line);
  expected.insert("sender@example.org\r");
  for (int i = 0; i < kRuns; ++i) {
    expected.insert("a" + std::to_string(i) + "@example.org\r");
    expected.insert("b" + std::to_string(i) + "@example.org\r");
  }
  EXPECT_TRUE(after == expected) << after.size() << " lines, not " << expected.size();
  EXPECT_FALSE(lists_.exists("QUORIMAL.$$$"));
}

// The number of secure mode: the first eight bytes of HMAC-SHA-256, made
// here with the crypto library, apart from the program's code.
std::string keyed_number(const std::string& key, const std::string& text) {
  return quorimal_test::hmac_hex(key, text);
}

// pending: who asked and has not confirmed, as the mode of the gateway's
// settings judges the numbers.
TEST_F(Admin, PendingShowsTheSubscriptionsThatCanStillBeConfirmed) {
  put("FANS.ML", "member@example.org\r\n");
  put("BIRDERS.ML", "");
  // Two requests in confirmation mode, through the real quorimal.
  for (const char* sender : {"ann@example.org", "member@example.org"}) {
    put("FUNCTION.REQ", std::string("Apparently-From: ") + sender + "\n\nsubscribe fans\n");
    RunResult run =
        run_program({.dir = lists_.path(), .env = {{"QUORIMAL", "CONFIRM"}}, .as_nobody = true});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  write_site_file("gateway.conf", "mode = CONFIRM\n");
  RunResult confirm = admin({"pending"});
  EXPECT_EQ(confirm.status, 0) << confirm.err;
  // Made a moment ago: an age in seconds.
  EXPECT_EQ(confirm.out.rfind("FANS ann@example.org ", 0), 0u) << confirm.out;
  EXPECT_EQ(confirm.out.substr(confirm.out.size() - 2), "s\n") << confirm.out;
  EXPECT_EQ(lines_of(confirm.out).size(), 1u) << confirm.out;

  // Secure mode: only keyed numbers within their lifetime count, and not one
  // that has confirmed already.
  const std::string key = "0123456789abcdefghijklmnopqrstuv";
  put("QUORIMAL.KEY", key, 0600);
  const long long now = std::time(nullptr);
  auto record = [&](const std::string& list, const std::string& address, long long age,
                    bool keyed) {
    const std::string text = list + " " + address + " " + std::to_string(now - age);
    return text + " " + (keyed ? keyed_number(key, text) : "0badc0de") + "\r\n";
  };
  put("quorimal.con", record("FANS", "fay@example.org", 26 * 3600, true) +
                          record("FANS", "old@example.org", 3 * 86400, true) +
                          record("FANS", "forged@example.org", 60, false) +
                          record("BIRDERS", "guy@example.org", 300, true) +
                          record("HIKERS", "hal@example.org", 300, true) +
                          record("FANS", "member@example.org", 300, true) +
                          record("FANS", "left@example.org", 600, true));
  const std::string left = "FANS left@example.org " + std::to_string(now - 600);
  put("QUORIMAL.USE", keyed_number(key, left) + " " + std::to_string(now - 600) + "\r\n");
  write_site_file("gateway.conf", "mode = SECURE EXPIRE=2\n");
  RunResult secure = admin({"pending"}, true);
  EXPECT_EQ(secure.status, 0) << secure.err;
  EXPECT_EQ(secure.out, "BIRDERS guy@example.org 5m\nFANS fay@example.org 1d02h\n");
  EXPECT_EQ(admin({"pending", "fans"}).out, "FANS fay@example.org 1d02h\n");
}

TEST_F(Admin, AnswersHelpVersionAndMistakesOnItsCommandLine) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // the start of standard output
    std::string err;  // a part of standard error
  } cases[] = {
      {{"--help"}, 0, "usage: quorimal-admin [--config=FILE] LISTDIR COMMAND", ""},
      {{"--version"}, 0, "quorimal-admin ", ""},
      {{"/tmp"}, 2, "", "a list directory and a command are needed"},
      {{"/tmp", "frobnicate"}, 2, "", "unknown command frobnicate"},
      {{"/tmp", "members"}, 2, "", "wrong number of arguments for members"},
      {{"--verbose", "/tmp", "lists"}, 2, "", "unknown option --verbose"},
      {{"/tmp", "add", "../etc/FANS", "a@b"}, 2, "", "cannot name a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    RunResult result = run_program({.program = ADMIN_BINARY, .dir = "/", .args = c.args});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out.substr(0, c.out.size()), c.out);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace quorimal_test
