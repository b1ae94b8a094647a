// End-to-end: a run holds the directory's lock for everything it changes.
// One that cannot take it changes nothing at all and asks to be tried again;
// runs of users who can read the directory and of users who cannot exclude
// each other from the first run on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace quorimal_test {
namespace {

const std::string kSender = "joe@example.com";

// Every entry of the directory with its bytes (a directory or link as such).
std::map<std::string, std::string> contents(const ScratchDir& dir) {
  std::map<std::string, std::string> all;
  for (const std::string& name : dir.entries()) {
    struct stat st {};
    ::lstat(dir.file(name).c_str(), &st);
    all[name] = S_ISREG(st.st_mode) ? dir.read(name) : "<not a file>";
  }
  return all;
}

TEST(RunLock, WithoutTheLockNothingChanges) {
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string name;
    std::function<void(const ScratchDir&)> plant;
    std::string reason;
    bool unreadable_directory = true;  // mode 0333, the run cannot list it
  };
  std::vector<Case> cases = {
      {"a directory", [](const ScratchDir& d) { d.make_dir("QUORIMAL.LCK"); }, "Is a directory"},
      {"a symbolic link",
       [](const ScratchDir& d) {
         d.write("target", "");
         ASSERT_EQ(::symlink("target", d.file("QUORIMAL.LCK").c_str()), 0);
       },
       "Too many levels of symbolic links"},
      // Where the directory lock works, a lock file others may rely on
      // still has to be taken.
      {"a directory, in a directory the run can read",
       [](const ScratchDir& d) { d.make_dir("QUORIMAL.LCK"); }, "Is a directory", false},
  };
  // Left behind by a root run, the gateway's user may not open it.
  if (root) {
    cases.push_back({"a file only root may read",
                     [](const ScratchDir& d) {
                       d.write("QUORIMAL.LCK", "");
                       ASSERT_EQ(::chmod(d.file("QUORIMAL.LCK").c_str(), 0600), 0);
                     },
                     "Permission denied"});
  }
  for (const Case& c : cases) {
    for (const char* mode : {"", "SECURE"}) {
      SCOPED_TRACE(c.name + (*mode ? " in secure mode" : ""));
      ScratchDir dir;
      dir.write("FANS.ML", "ann@example.org\r\n");
      dir.request(kSender, "subscribe fans\nhelp\n");
      c.plant(dir);
      const auto before = contents(dir);
      ASSERT_EQ(::chmod(dir.path().c_str(), c.unreadable_directory ? 0333 : 0777), 0);
      if (root && !nobody_can_enter(dir.path())) GTEST_SKIP() << "uid 65534 cannot reach the test";
      std::map<std::string, std::string> env;
      if (*mode) env["QUORIMAL"] = mode;
      RunResult r = run_program({.dir = dir.path(), .env = env, .as_nobody = true});
      ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err,
                banner() + "Warning: temporary failure: lock QUORIMAL.LCK: " + c.reason + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(contents(dir), before) << "no reply, no log, no list, no key, no record";
    }
  }
}

// Runs that can read the directory (root's, here) and runs that cannot
// (the gateway's user), started at the same instant in a fresh directory:
// each list update is whole, none is lost. The runs that cannot read the
// directory cannot force it onto the disk either, and say so once.
TEST(RunLock, RunsThatCanAndCannotReadTheDirectoryTakeTurns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to run as another user";
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  if (!nobody_can_enter(dir.path())) GTEST_SKIP() << "uid 65534 cannot reach " << dir.path();
  ScratchDir consoles;
  constexpr int kRuns = 20;
  std::string members;
  for (int i = 0; i < 3000; ++i) members += "fan" + std::to_string(i) + "@example.org\r\n";
  std::vector<std::string> names;
  for (int i = 0; i < kRuns; ++i) {
    names.push_back("L" + std::to_string(10 + i));
    dir.write(names.back() + ".ML", members);
    dir.write(names.back() + "B.ML", members);
  }
  dir.request(kSender, "");
  // The directory is the gateway's user's, as it should be: what the root
  // runs make is given to that user.
  ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0333), 0);

  std::vector<pid_t> pids;
  {
    Gate gate;
    for (int i = 0; i < kRuns; ++i) {
      Launch launch{.dir = dir.path(),
                    .args = {"SUB", names[i], names[i] + "B"},
                    .as_nobody = i % 2 == 1,
                    .output = consoles.file(names[i])};
      gate.hold(launch);
      pids.push_back(start_program(launch));
    }
    gate.open();
  }
  for (pid_t pid : pids) EXPECT_EQ(wait_for(pid).status, 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string warning = "Warning: could not sync the list directory";
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(dir.read(names[i] + ".ML"), kSender + "\r\n" + members);
    EXPECT_EQ(dir.read(names[i] + "B.ML"), kSender + "\r\n" + members);
    const std::string console = consoles.read(names[i]);
    const std::size_t first = console.find(warning);
    if (i % 2 == 1) {
      EXPECT_NE(first, std::string::npos) << console;
      EXPECT_EQ(console.find(warning, first + 1), std::string::npos) << "said more than once";
    } else {
      EXPECT_EQ(first, std::string::npos) << console;
    }
  }
  EXPECT_FALSE(dir.exists("QUORIMAL.$$$"));
}

}  // namespace
}  // namespace quorimal_test
