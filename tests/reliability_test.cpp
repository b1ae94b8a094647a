// End-to-end: no subscriber is ever lost: not when a run is killed in the
// middle of an update, not when runs start at once in one directory, not in
// a read-only directory, and not when the disk fills up during an update.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support/launcher.h"

namespace quorimal_test {
namespace {

const std::string kSender = "joe@example.com";
const std::string kBanner = "QUORIMAL processor for FLIV compile Jan 14 1996.\n";

// `count` realistic member lines with CR LF ends, as an update writes them.
std::string members(const std::string& tag, int count) {
  std::string text;
  char line[96];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%s.member%06d@mail%02d.example.org\r\n", tag.c_str(), i,
                  i % 97);
    text += line;
  }
  return text;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_ino = 0;
  return st;
}

// Which of the two contents a list holds, for messages that must not print
// megabytes.
std::string which(const std::string& content, const std::string& old_content,
                  const std::string& new_content) {
  if (content == old_content) return "old";
  if (content == new_content) return "new";
  return "neither old nor new (" + std::to_string(content.size()) + " bytes)";
}

// Kills runs that update a list of 100,000 members (4 MB) at many points,
// from before the first byte to after the rename, and checks after every
// kill that the list is whole and that the next run works normally.
TEST(Reliability, AKilledUpdateLeavesTheOldOrTheNewListWhole) {
  using Clock = std::chrono::steady_clock;
  ScratchDir dir;
  const std::string without = members("big", 100000);
  const std::string with = kSender + "\r\n" + without;
  const std::string bystander = "a@x.org\r\n";
  dir.write("BIG.ML", without);
  dir.write("SMALL.ML", bystander);
  dir.request(kSender, "");

  // How long a whole update takes here; the kill points spread over it.
  // SUB then UNS leaves the list as it was.
  Clock::duration run_time{};
  for (const char* verb : {"SUB", "UNS"}) {
    auto start = Clock::now();
    ASSERT_EQ(dir.run({verb, "BIG"}).status, 0);
    run_time = std::max(run_time, Clock::now() - start);
  }
  ASSERT_TRUE(dir.read("BIG.ML") == without);

  // Kill points: after delays from 0 to the whole run time, and when the
  // work file has reached a share of the new list's size (so that kills
  // land in the middle of writing whatever the machine's speed).
  struct KillPoint {
    Clock::duration delay{};
    long long work_file_size = -1;  // when not negative, kill at this size
  };
  std::vector<KillPoint> points;
  constexpr int kDelayPoints = 16;
  for (int i = 0; i < kDelayPoints; ++i) points.push_back({run_time * i / (kDelayPoints - 1)});
  constexpr int kSizePoints = 8;
  for (int i = 0; i < kSizePoints; ++i)
    points.push_back({{}, static_cast<long long>(without.size()) * i / kSizePoints});

  const std::string work_file = dir.file("QUORIMAL.$$$");
  int killed = 0, killed_mid_write = 0, size_kills_mid_write = 0;
  bool holds_sender = false;
  for (std::size_t p = 0; p < points.size(); ++p) {
    const KillPoint& point = points[p];
    SCOPED_TRACE("kill point " + std::to_string(p));
    const std::string& before = holds_sender ? with : without;
    const std::string& after = holds_sender ? without : with;
    const char* verb = holds_sender ? "UNS" : "SUB";
    ASSERT_FALSE(dir.exists("QUORIMAL.$$$"));

    pid_t pid = start_quorimal({.dir = dir.path(), .args = {verb, "BIG"}});
    bool reaped = false;
    int wstatus = 0;
    if (point.work_file_size < 0) {
      std::this_thread::sleep_for(point.delay);
    } else {
      // A run that hangs is killed after a while all the same.
      auto give_up = Clock::now() + std::chrono::seconds(30);
      while (Clock::now() < give_up) {
        struct stat st {};
        if (::stat(work_file.c_str(), &st) == 0 && st.st_size >= point.work_file_size) break;
        if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
          reaped = true;
          break;
        }
        sched_yield();
      }
    }
    Ended ended;
    if (!reaped) {
      ::kill(pid, SIGKILL);
      ended = wait_for(pid);
    } else if (WIFEXITED(wstatus)) {
      ended.status = WEXITSTATUS(wstatus);
    }
    bool was_killed = ended.signal == SIGKILL;
    ASSERT_TRUE(was_killed || ended.status == 0) << "status " << ended.status;

    std::string content = dir.read("BIG.ML");
    ASSERT_TRUE(content == before || content == after)
        << "the list holds " << which(content, before, after);
    ASSERT_EQ(dir.read("SMALL.ML"), bystander);
    if (was_killed) {
      ++killed;
      if (dir.exists("QUORIMAL.$$$")) {
        ++killed_mid_write;
        if (point.work_file_size >= 0) ++size_kills_mid_write;
      }
    }

    // The next run finds the list as the killed one left it, removes a
    // stale work file and completes the update.
    bool done = content == after;
    RunResult next = dir.run({verb, "BIG"});
    ASSERT_EQ(next.status, 0);
    std::string result = holds_sender ? (done ? "Already unsubscribed." : "Unsubscribed.")
                                      : (done ? "Already subscribed." : "Subscribed.");
    std::string faq = holds_sender ? "" : "Sorry, no FAQ file for BIG.\n";
    ASSERT_EQ(dir.read("FUNCTION.REP"),
              long_greeting(kSender) + crlf("List BIG:  " + result + "\n" + faq));
    ASSERT_TRUE(dir.read("BIG.ML") == after)
        << "the list holds " << which(dir.read("BIG.ML"), before, after);
    ASSERT_FALSE(dir.exists("QUORIMAL.$$$"));
    holds_sender = !holds_sender;
  }
  RecordProperty("kills", killed);
  RecordProperty("kills_during_write", killed_mid_write);
  // The kills at a work file size hit a run that is writing; if none did,
  // the test would show nothing about a half-written update.
  EXPECT_GT(size_kills_mid_write, 0);
}

// Many runs start at the same instant in one directory: each updates its
// own list and all of them the same large list, while all share the one
// request, reply and work file. Runs must take turns: a run that removed or
// renamed another's work file would put one list's members into another
// list, or lose them.
TEST(Reliability, RunsAtOnceInOneDirectoryLoseNoMember) {
  ScratchDir dir;
  ScratchDir outputs;
  constexpr int kRuns = 20;
  const std::string fans = members("fan", 20000);
  dir.write("FANS.ML", fans);
  std::vector<std::string> own(kRuns), expected(kRuns);
  std::vector<std::string> names(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "L%02d", i);
    names[i] = name;
    own[i] = members(names[i], 2000);
    if (i % 2 == 0) {
      // Even runs subscribe the sender to their list.
      dir.write(names[i] + ".ML", own[i]);
      expected[i] = kSender + "\r\n" + own[i];
    } else {
      // Odd runs unsubscribe the sender, who stands in the middle.
      std::size_t middle = own[i].size() / 2;
      middle = own[i].find('\n', middle) + 1;
      dir.write(names[i] + ".ML",
                own[i].substr(0, middle) + "JOE@example.com\r\n" + own[i].substr(middle));
      expected[i] = own[i];
    }
  }
  dir.request(kSender, "");

  std::vector<pid_t> pids;
  {
    Gate gate;
    for (int i = 0; i < kRuns; ++i) {
      Launch launch{.dir = dir.path(),
                    .args = {i % 2 == 0 ? "SUB" : "UNS", names[i], "FANS"},
                    .output = outputs.file(names[i])};
      gate.hold(launch);
      pids.push_back(start_quorimal(launch));
    }
    gate.open();
  }
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + names[i]);
    Ended ended = wait_for(pids[i]);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(outputs.read(names[i]), kBanner + "Function request for: " + kSender + "\n");
  }

  for (int i = 0; i < kRuns; ++i)
    EXPECT_TRUE(dir.read(names[i] + ".ML") == expected[i])
        << names[i] << " holds " << which(dir.read(names[i] + ".ML"), "", expected[i]);
  std::string fans_after = dir.read("FANS.ML");
  EXPECT_TRUE(fans_after == fans || fans_after == kSender + "\r\n" + fans)
      << "FANS holds " << which(fans_after, fans, kSender + "\r\n" + fans);

  std::vector<std::string> entries = {"FANS.ML", "FUNCTION.REP", "FUNCTION.REQ", "QUORIMAL.LOG"};
  for (const std::string& name : names) entries.push_back(name + ".ML");
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(dir.entries(), entries);  // no work file remains

  // The reply is the whole reply of one run, not a mixture.
  std::set<std::string> whole_replies;
  for (int i = 0; i < kRuns; ++i) {
    std::string own_answer =
        i % 2 == 0
            ? "List " + names[i] + ":  Subscribed.\nSorry, no FAQ file for " + names[i] + ".\n"
            : "List " + names[i] + ":  Unsubscribed.\n";
    for (const char* fans_answer :
         {"List FANS:  Subscribed.\nSorry, no FAQ file for FANS.\n",
          "List FANS:  Already subscribed.\nSorry, no FAQ file for FANS.\n",
          "List FANS:  Unsubscribed.\n", "List FANS:  Already unsubscribed.\n"})
      whole_replies.insert(long_greeting(kSender) + crlf(own_answer + fans_answer));
  }
  EXPECT_EQ(whole_replies.count(dir.read("FUNCTION.REP")), 1u) << dir.read("FUNCTION.REP");

  // Every command is logged on a line of its own.
  std::multiset<std::string> logged, commands;
  std::istringstream log(dir.read("QUORIMAL.LOG"));
  for (std::string line; std::getline(log, line);) {
    std::size_t at = line.find("  Userid: ");
    logged.insert(at == std::string::npos ? "BAD LINE: " + line : line.substr(at));
  }
  for (int i = 0; i < kRuns; ++i) {
    std::string verb = i % 2 == 0 ? "SUB" : "UNS";
    commands.insert("  Userid: " + kSender + ", command: " + verb + " " + names[i] + "\r");
    commands.insert("  Userid: " + kSender + ", command: " + verb + " FANS\r");
  }
  EXPECT_EQ(logged, commands);
}

// The answers of a run that can update no list: every update is refused
// with the access message, the rest of the run goes on.
const std::string kRefusedEverywhere =
    "\n>sub fans\nCould not access mailing list \"FANS\".\n"
    "\n>uns fans\nCould not access mailing list \"FANS\".\n"
    "\n>sub other\nCould not access mailing list \"OTHER\".\n"
    "\n>disconnect\nDisconnecting you from all lists.\n"
    "Could not access mailing list \"FANS\".\n"
    "Could not access mailing list \"OTHER\".\n"
    "\n>query\nChecking to see which mailing lists you are in...\n"
    "You are in the FANS list.\n-----\nTotal of 1 lists.\n\n";

TEST(Reliability, AReadOnlyDirectoryLeavesEveryListIntact) {
  ScratchDir dir;
  dir.write("FANS.ML", "a@x.org\njoe@example.com\n\n");
  dir.write("OTHER.ML", "b@y.org\r\n");
  dir.request(kSender, "sub fans\nuns fans\nsub other\ndisconnect\nquery\n");
  // The reply and the log exist and are writable, the directory is not.
  dir.write("FUNCTION.REP", "");
  dir.write("QUORIMAL.LOG", "");
  ASSERT_EQ(::chmod(dir.file("FUNCTION.REP").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.file("QUORIMAL.LOG").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  auto entries = dir.entries();
  struct stat fans_before = stat_of(dir.file("FANS.ML"));

  // Permission bits do not stop the superuser: a root test runs quorimal
  // as an ordinary user.
  Ended ended = wait_for(start_quorimal({.dir = dir.path(), .args = {}, .as_nobody = true}));
  if (ended.status == kCannotDropPrivileges || ended.status == kCannotEnterDirectory)
    GTEST_SKIP() << "cannot run quorimal as an unprivileged user here";
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + crlf(kRefusedEverywhere));
  EXPECT_EQ(dir.read("FANS.ML"), "a@x.org\njoe@example.com\n\n");
  EXPECT_EQ(dir.read("OTHER.ML"), "b@y.org\r\n");
  EXPECT_EQ(stat_of(dir.file("FANS.ML")).st_ino, fans_before.st_ino);
  EXPECT_EQ(dir.entries(), entries);
}

// An update that cannot be written whole is refused and leaves the list as
// it was; the next list of the same run is updated as usual. `where` is the
// list directory; `launch` says how the write is made to fail there.
void expect_failed_write_keeps_the_list(const std::string& where, Launch launch,
                                        const std::string& big) {
  std::ofstream(where + "/FUNCTION.REQ") << "Apparently-From: " << kSender << "\n\n";
  std::ofstream(where + "/SMALL.ML") << "a@x.org\n";
  struct stat big_before = stat_of(where + "/BIG.ML");
  launch.dir = where;
  launch.args = {"SUB", "BIG", "SMALL"};
  Ended ended = wait_for(start_quorimal(launch));
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(read_file(where + "/FUNCTION.REP"),
            long_greeting(kSender) + crlf("Could not access mailing list \"BIG\".\n"
                                          "List SMALL:  Subscribed.\n"
                                          "Sorry, no FAQ file for SMALL.\n"));
  EXPECT_TRUE(read_file(where + "/BIG.ML") == big);
  EXPECT_EQ(stat_of(where + "/BIG.ML").st_ino, big_before.st_ino);
  EXPECT_EQ(read_file(where + "/SMALL.ML"), kSender + "\r\na@x.org\r\n");
  EXPECT_NE(::access((where + "/QUORIMAL.$$$").c_str(), F_OK), 0) << "a work file remains";
}

TEST(Reliability, AWriteThatFailsHalfWayLeavesTheListIntact) {
  // Writes past 256 KiB fail (EFBIG), as they would on a full disk.
  ScratchDir dir;
  const std::string big = members("big", 30000);  // about 1 MiB
  dir.write("BIG.ML", big);
  Launch limited;
  limited.file_size_limit = 256 * 1024;
  expect_failed_write_keeps_the_list(dir.path(), limited, big);
}

// Unmounts the small file system when the test ends, before its mount
// point is removed.
struct Unmount {
  std::string path;
  ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
};

TEST(Reliability, AFullDiskLeavesTheListIntact) {
  // A real full disk: a 256 KiB tmpfs, mounted in a mount namespace of this
  // test process alone. That needs the superuser.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs the superuser";
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of its own";
  ScratchDir dir;
  dir.make_dir("DISK");
  if (::mount("tmpfs", dir.file("DISK").c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs";
  Unmount unmount{dir.file("DISK")};

  const std::string big = members("big", 4000);  // about 150 KiB: its copy does not fit
  {
    std::ofstream f(dir.file("DISK/BIG.ML"), std::ios::binary);
    f << big;
  }
  ASSERT_EQ(read_file(dir.file("DISK/BIG.ML")), big);
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(dir.file("DISK").c_str(), &fs), 0);
  ASSERT_LT(fs.f_bavail * fs.f_frsize, big.size());
  expect_failed_write_keeps_the_list(dir.file("DISK"), {}, big);
}

}  // namespace
}  // namespace quorimal_test
