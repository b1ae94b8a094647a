// What a stranger's mail, or a file planted in the list directory, must not
// be able to do: store a list line that a mail server reads as several
// recipients or as a command, make a run follow a link out of the
// directory, leave files the mail server's user cannot write, update lists
// without the lock, or lose a request to a full disk without a word.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace quorimal_test {
namespace {

const std::string kSender = "joe@example.com";
const std::string kLists = "ann@example.org\r\nbob@example.org\r\n";

std::string address_message(const std::string& address) {
  return "SUB/UNSUB commands require a valid internet style address.\r\n"
         "Your address appears to be " +
         address + "  .. \r\n";
}

// Every way a subscription can reach a list: the body, confirmation mode,
// the command line and a confirmed number. None stores a line that is not
// one mailbox; the list file and the confirmation file stay as they were.
TEST(HostileInput, ASubscriptionStoresOnlyOneMailboxPerLine) {
  struct Case {
    std::string name;
    std::string sender;
    std::string body;
    std::vector<std::string> args;
    std::string mode;
    std::string answer;  // what the reply holds after the greeting
  };
  const std::string con_line = "FANS x@y,root@y 0 0000abcd\r\n";
  const std::vector<Case> cases = {
      {"two recipients after ADDRESS",
       kSender,
       "address nobody@host,root@host\nsub fans\n",
       {},
       "",
       quote_line("address nobody@host,root@host") +
           crlf("ADDRESS nobody@host,root@host accepted for following commands.\n") +
           quote_line("sub fans") + address_message("nobody@host,root@host")},
      {"a command",
       kSender,
       "address |/bin/sh@x\nsub fans\n",
       {},
       "",
       quote_line("address |/bin/sh@x") +
           crlf("ADDRESS |/bin/sh@x accepted for following commands.\n") + quote_line("sub fans") +
           address_message("|/bin/sh@x")},
      {"an include",
       kSender,
       "address :include:/etc/passwd@x\nsub fans\n",
       {},
       "",
       quote_line("address :include:/etc/passwd@x") +
           crlf("ADDRESS :include:/etc/passwd@x accepted for following commands.\n") +
           quote_line("sub fans") + address_message(":include:/etc/passwd@x")},
      {"confirmation mode issues no number",
       kSender,
       "address a@b;c@d\nsub fans\n",
       {},
       "CONFIRM",
       quote_line("address a@b;c@d") + crlf("ADDRESS a@b;c@d accepted for following commands.\n") +
           quote_line("sub fans") + address_message("a@b;c@d")},
      {"the command line",
       "-oQ@example.org",
       "",
       {"SUB", "FANS"},
       "",
       address_message("-oQ@example.org")},
      {"a confirmed number",
       kSender,
       "confirm 0000abcd\n",
       {},
       "",
       quote_line("confirm 0000abcd") +
           crlf("Looking for confirmation number 0000ABCD\n"
                "Found subscription for list FANS, at address x@y,root@y.\n") +
           address_message("x@y,root@y")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("FANS.ML", kLists);
    dir.write("quorimal.con", con_line);
    dir.request(c.sender, c.body);
    std::map<std::string, std::string> env;
    if (!c.mode.empty()) env["QUORIMAL"] = c.mode;
    RunResult r = dir.run(c.args, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(c.sender) + c.answer);
    EXPECT_EQ(dir.read("FANS.ML"), kLists);
    EXPECT_EQ(dir.read("quorimal.con"), con_line);
  }
}

// A bad line already in a list can still be taken out.
TEST(HostileInput, AnUnsubscriptionStillRemovesABadLine) {
  ScratchDir dir;
  dir.write("FANS.ML", "a@b,c@d\r\n" + kLists);
  dir.request(kSender, "address a@b,c@d\nuns fans\n");
  ASSERT_EQ(dir.run().status, 0);
  EXPECT_EQ(dir.read("FANS.ML"), kLists);
}

// Links planted in the list directory, pointing at files elsewhere. Every
// file is refused as one that cannot be opened, with that file's answer,
// and nothing outside the directory is read or written: a hard link is
// refused for reading as for writing, so that a root run never copies
// another file into a reply or a list.
TEST(HostileInput, NoFileIsOpenedThroughALink) {
  struct Case {
    std::string name;  // the planted link
    bool hard;         // a hard link rather than a symbolic one
    std::string body;  // request body
    std::string mode;  // QUORIMAL
    int status;
    std::string reply;  // after the greeting; "" when there is no reply file
  };
  const std::vector<Case> cases = {
      {"FUNCTION.REP", false, "help\n", "", 1, ""},
      {"FUNCTION.REP", true, "help\n", "", 1, ""},
      {"FUNCTION.REQ", true, "", "", 1, ""},
      {"QUORIMAL.TXT", false, "", "", 0, ""},
      {"QUORIMAL.TXT", true, "", "", 0, ""},
      {"QUORIMAL.HLP", true, "help\n", "", 0, quote_line("help") + builtin_help()},
      {"FANS.faq", false, "faq fans\n", "", 0,
       quote_line("faq fans") + crlf("Sorry, no FAQ file for FANS.\n")},
      {"FANS.faq", true, "faq fans\n", "", 0,
       quote_line("faq fans") + crlf("Sorry, no FAQ file for FANS.\n")},
      {"FANS.ML", false, "sub fans\n", "", 0,
       quote_line("sub fans") + crlf("Could not access mailing list \"FANS\".\n")},
      {"FANS.ML", true, "sub fans\n", "", 0,
       quote_line("sub fans") + crlf("Could not access mailing list \"FANS\".\n")},
      {"quorimal.con", false, "sub fans\n", "CONFIRM", 0,
       quote_line("sub fans") + crlf("Could not create confirmation file\n")},
      {"quorimal.con", true, "sub fans\n", "CONFIRM", 0,
       quote_line("sub fans") + crlf("Could not create confirmation file\n")},
      {"QUORIMAL.LOG", false, "help\n", "", 0, quote_line("help") + builtin_help()},
      {"QUORIMAL.LOG", true, "help\n", "", 0, quote_line("help") + builtin_help()},
  };
  const std::string secret = "root's secret\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.hard ? " (hard link)" : " (symbolic link)"));
    ScratchDir dir;
    ScratchDir elsewhere;
    elsewhere.write("target", secret);
    if (c.name != "FANS.ML") dir.write("FANS.ML", kLists);
    if (c.name != "FUNCTION.REQ") dir.request(kSender, c.body);
    const std::string target = elsewhere.file("target");
    const std::string link = dir.file(c.name);
    ASSERT_EQ(
        c.hard ? ::link(target.c_str(), link.c_str()) : ::symlink(target.c_str(), link.c_str()), 0);
    std::map<std::string, std::string> env;
    if (!c.mode.empty()) env["QUORIMAL"] = c.mode;
    RunResult r = dir.run({}, env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(elsewhere.read("target"), secret) << "the file outside was written";
    if (c.name == "FUNCTION.REP") {
      EXPECT_NE(r.err.find("Error! FUNCTION.REP not available for output."), std::string::npos);
    } else if (c.name == "FUNCTION.REQ") {
      EXPECT_NE(r.err.find("Error! FUNCTION.REQ not available for input."), std::string::npos);
    } else {
      EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + c.reply);
    }
    if (c.name == "QUORIMAL.LOG") {
      EXPECT_NE(r.err.find("Warning: could not write the activity log"), std::string::npos);
    }
  }
}

// QUERY names no list that is a link to a file elsewhere holding the
// sender, whether the address stands in the first block read or only after
// many (a QUERY asks about a list's links only once it reads on or finds
// the address).
TEST(HostileInput, QueryNamesNoListThatIsALink) {
  for (bool hard : {false, true}) {
    for (std::size_t before : {std::size_t{0}, std::size_t{300 * 1024}}) {
      SCOPED_TRACE(std::string(hard ? "hard link" : "symbolic link") + ", address after " +
                   std::to_string(before) + " bytes");
      ScratchDir dir;
      ScratchDir elsewhere;
      elsewhere.write("target", std::string(before, 'x') + "\r\n" + kSender + "\r\n");
      dir.write("FANS.ML", kLists + kSender + "\r\n");
      const std::string target = elsewhere.file("target");
      const std::string link = dir.file("LINKED.ML");
      ASSERT_EQ(
          hard ? ::link(target.c_str(), link.c_str()) : ::symlink(target.c_str(), link.c_str()), 0);
      dir.request(kSender, "query\n");
      RunResult r = dir.run();
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(dir.read("FUNCTION.REP"),
                long_greeting(kSender) + quote_line("query") +
                    crlf("Checking to see which mailing lists you are in...\n"
                         "You are in the FANS list.\n-----\nTotal of 1 lists.\n\n"));
      EXPECT_EQ(r.err.find("LINKED"), std::string::npos) << r.err;
    }
  }
}

// A root run (an operator's command line) in a directory that belongs to
// the mail server's user leaves files that user can go on writing.
TEST(HostileInput, FilesARootRunCreatesBelongToTheDirectorysOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give files away";
  ScratchDir dir;
  dir.write("FANS.ML", kLists);
  dir.request(kSender, "");
  ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  RunResult r = dir.run({"SUB", "FANS"}, {{"QUORIMAL", "CONFIRM"}});
  ASSERT_EQ(r.status, 0);
  for (const char* name : {"FUNCTION.REP", "QUORIMAL.LOG", "quorimal.con"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, kNobody) << name;
    EXPECT_EQ(st.st_gid, kNobody) << name;
  }
}

// A root run gives away what it makes, and only that: a file that was there
// keeps its owner and its mode.
TEST(HostileInput, ARootRunGivesAwayOnlyWhatItMakes) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give files away";
  ScratchDir dir;
  dir.write("FANS.ML", kLists);
  dir.write("QUORIMAL.LOG", "");
  dir.write("quorimal.con", "");
  for (const char* name : {"QUORIMAL.LOG", "quorimal.con"})
    ASSERT_EQ(::chmod(dir.file(name).c_str(), 0600), 0);
  dir.request(kSender, "");
  ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(dir.run({"SUB", "FANS"}, {{"QUORIMAL", "CONFIRM"}}).status, 0);
  EXPECT_NE(dir.read("QUORIMAL.LOG"), "");
  EXPECT_NE(dir.read("quorimal.con"), "");
  for (const char* name : {"QUORIMAL.LOG", "quorimal.con", "FUNCTION.REP"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file(name).c_str(), &st), 0) << name;
    const bool made = std::string(name) == "FUNCTION.REP";
    EXPECT_EQ(st.st_uid, made ? kNobody : 0u) << name;
    if (!made) {
      EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
  }
}

// A directory its users may write and search but not read: runs cannot
// lock the directory itself, and must still take turns.
TEST(HostileInput, RunsInADirectoryThatCannotBeReadStillTakeTurns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to run as another user";
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  if (!nobody_can_enter(dir.path())) GTEST_SKIP() << "uid 65534 cannot reach " << dir.path();
  constexpr int kRuns = 20;
  std::string fans;
  for (int i = 0; i < 5000; ++i) fans += "fan" + std::to_string(i) + "@example.org\r\n";
  dir.write("FANS.ML", fans);
  std::vector<std::string> names;
  for (int i = 0; i < kRuns; ++i) {
    names.push_back("L" + std::to_string(10 + i));
    dir.write(names.back() + ".ML", names.back() + "-member@example.org\r\n" + fans);
  }
  dir.request(kSender, "");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0333), 0);

  std::vector<pid_t> pids;
  {
    Gate gate;
    for (const std::string& name : names) {
      Launch launch{.dir = dir.path(), .args = {"SUB", name, "FANS"}, .as_nobody = true};
      gate.hold(launch);
      pids.push_back(start_program(launch));
    }
    gate.open();
  }
  for (pid_t pid : pids) EXPECT_EQ(wait_for(pid).status, 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  for (const std::string& name : names)
    EXPECT_EQ(dir.read(name + ".ML"), kSender + "\r\n" + name + "-member@example.org\r\n" + fans)
        << name;
  EXPECT_EQ(dir.read("FANS.ML"), kSender + "\r\n" + fans);
  EXPECT_FALSE(dir.exists("QUORIMAL.$$$"));
}

// A full disk or a file-size limit: the answer stays the access message,
// and the gateway is told the failure may pass, so it keeps the mail.
TEST(HostileInput, AFailureThatMayPassIsToldOnTheErrorStream) {
  ScratchDir dir;
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "member" + std::to_string(i) + "@example.org\r\n";
  dir.write("BIG.ML", big);
  dir.request(kSender, "sub big\n");
  // Room for the reply and the log, not for a new copy of the list.
  RunResult r = dir.run({}, {}, {.file_size_limit = 16 * 1024});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0) << "a file-size limit must not kill the run";
  EXPECT_EQ(dir.read("BIG.ML"), big);
  EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + quote_line("sub big") +
                                          crlf("Could not access mailing list \"BIG\".\n"));
  EXPECT_NE(r.err.find("Warning: temporary failure: list BIG: File too large\n"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace quorimal_test
