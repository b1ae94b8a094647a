// End-to-end: an unsubscription that would write the list back byte for
// byte leaves the file alone (same inode, same bytes), and every list that a
// rewrite would change in any way is still rewritten; failures that a
// rewrite meets before writing are answered as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "support/launcher.h"

namespace quorimal_test {
namespace {

const std::string kSender = "Joe@Example.com";

ino_t inode_of(const ScratchDir& dir, const std::string& name) {
  struct stat st {};
  if (::lstat(dir.file(name).c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// `count` member lines with CR LF ends, as an update writes them.
std::string members(int count, const std::string& tag = "m") {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += tag + std::to_string(i) + ".member@mail" + std::to_string(i % 97) + ".example.org\r\n";
  return text;
}

struct ListCase {
  std::string name;
  std::string before;                // the list file's bytes
  std::string answer;                // after "List FANS:  "
  std::optional<std::string> after;  // none: the bytes stay as they were
  bool rewritten;                    // a new file took the list's place
};

TEST(SkipRewrite, OnlyAListThatWouldStayByteForByteIsLeftAlone) {
  const std::string big = members(20000);  // several read buffers long
  const std::string long_line = std::string(300 * 1024, 'x') + "@example.org";
  const std::vector<ListCase> cases = {
      // Nothing would change.
      {"CR LF lines, the address on none", "a@x.org\r\nb@y.org\r\n", "Already unsubscribed.",
       std::nullopt, false},
      {"an empty file", "", "Already unsubscribed.", std::nullopt, false},
      {"the address with a trailing blank is another member", "joe@example.com \r\na@x.org\r\n",
       "Already unsubscribed.", std::nullopt, false},
      {"a list of many buffers", big, "Already unsubscribed.", std::nullopt, false},
      // Every doubt means a rewrite.
      {"an empty line", "a@x.org\r\n\r\nb@y.org\r\n", "Already unsubscribed.",
       "a@x.org\r\nb@y.org\r\n", true},
      {"a line ending in LF alone", "a@x.org\r\nb@y.org\n", "Already unsubscribed.",
       "a@x.org\r\nb@y.org\r\n", true},
      {"a last line without a line end", "a@x.org\r\nb@y.org", "Already unsubscribed.",
       "a@x.org\r\nb@y.org\r\n", true},
      {"a last line ending in CR alone", "a@x.org\r\nb@y.org\r", "Already unsubscribed.",
       "a@x.org\r\nb@y.org\r\n", true},
      {"a stray CR inside a line", "a@x\r.org\r\nb@y.org\r\n", "Already unsubscribed.",
       "a@x.org\r\nb@y.org\r\n", true},
      {"two CRs before the LF", "a@x.org\r\r\nb@y.org\r\n", "Already unsubscribed.",
       "a@x.org\r\nb@y.org\r\n", true},
      {"a Ctrl-Z at the end", "a@x.org\r\n\x1a", "Already unsubscribed.", "a@x.org\r\n", true},
      {"a Ctrl-Z before more lines",
       "a@x.org\r\n\x1a"
       "b@y.org\r\n",
       "Already unsubscribed.", "a@x.org\r\n", true},
      {"the address in other case", "a@x.org\r\nJOE@EXAMPLE.COM\r\nb@y.org\r\n", "Unsubscribed.",
       "a@x.org\r\nb@y.org\r\n", true},
      {"the address as the only line", "joe@example.com\r\n", "Unsubscribed.", "", true},
      // Far into a long list: the bytes before the first change are copied.
      {"an empty line after many buffers", big + "\r\n" + big, "Already unsubscribed.", big + big,
       true},
      {"the address after many buffers", big + "joe@example.com\r\n" + members(5, "t"),
       "Unsubscribed.", big + members(5, "t"), true},
      {"a stray CR in the last line of many buffers", big + "z@z.org\r\r\n",
       "Already unsubscribed.", big + "z@z.org\r\n", true},
      {"a line longer than the read buffer", "a@x.org\r\n" + long_line + "\r\nb@y.org\r\n",
       "Already unsubscribed.", "a@x.org\r\n" + long_line + "\r\nb@y.org\r\n", true},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("FANS.ML", c.before);
    dir.write("QUORIMAL.$$$", "left over from a run that died\r\n");
    dir.request(kSender, "unsubscribe fans\n");
    ino_t before = inode_of(dir, "FANS.ML");
    RunResult r = dir.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner());
    EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + quote_line("unsubscribe fans") +
                                            crlf("List FANS:  " + c.answer + "\n"));
    EXPECT_TRUE(dir.read("FANS.ML") == c.after.value_or(c.before)) << "the list's bytes";
    EXPECT_EQ(inode_of(dir, "FANS.ML") != before, c.rewritten);
    EXPECT_FALSE(dir.exists("QUORIMAL.$$$")) << "a stale work file goes either way";
  }
}

// DISCONNECT visits every list; each is left alone or rewritten on its own
// merits, and the answers are those of a rewrite of every list.
TEST(SkipRewrite, DisconnectRewritesOnlyTheListsThatChange) {
  ScratchDir dir;
  dir.write("A.ML", "a@x.org\r\n");
  dir.write("B.ML", "b@x.org\r\njoe@example.com\r\n");
  dir.write("C.ML", "c@x.org\n");
  dir.write("D.B.ML", "d@x.org\n");  // list D, whose file D.ml is missing
  dir.request(kSender, "disconnect\nquery\n");
  ino_t a = inode_of(dir, "A.ML");
  ino_t d = inode_of(dir, "D.B.ML");
  RunResult r = dir.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            long_greeting(kSender) + quote_line("disconnect") +
                crlf("Disconnecting you from all lists.\n"
                     "List A:  Already unsubscribed.\n"
                     "List B:  Unsubscribed.\n"
                     "List C:  Already unsubscribed.\n"
                     "Could not access mailing list \"D\".\n") +
                quote_line("query") +
                crlf("Checking to see which mailing lists you are in...\n"
                     "You are in no lists with your present email address.\n"));
  EXPECT_EQ(dir.read("A.ML"), "a@x.org\r\n");
  EXPECT_EQ(inode_of(dir, "A.ML"), a);
  EXPECT_EQ(dir.read("B.ML"), "b@x.org\r\n");
  EXPECT_EQ(dir.read("C.ML"), "c@x.org\r\n");
  EXPECT_EQ(dir.read("D.B.ML"), "d@x.org\n");
  EXPECT_EQ(inode_of(dir, "D.B.ML"), d);
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"A.ML", "B.ML", "C.ML", "D.B.ML", "FUNCTION.REP",
                                      "FUNCTION.REQ", "QUORIMAL.LOG"}));
}

// Where a rewrite cannot even start, the unsubscription of an address that
// is on no line answers as the rewrite does, and the list keeps its bytes.
struct FailureCase {
  std::string name;
  bool as_nobody;  // permission bits only stop an ordinary user
  long long file_size_limit;
  void (*setup)(const ScratchDir&);
};

TEST(SkipRewrite, FailuresOfARewriteStillAnswerTheAccessMessage) {
  const std::string list = members(3000);  // about 120 KiB
  const std::vector<FailureCase> cases = {
      {"a read-only directory", true, -1,
       [](const ScratchDir& d) { ASSERT_EQ(::chmod(d.path().c_str(), 0555), 0); }},
      {"an unreadable list", true, -1,
       [](const ScratchDir& d) { ASSERT_EQ(::chmod(d.file("FANS.ML").c_str(), 0200), 0); }},
      {"a work file that cannot be removed", false, -1,
       [](const ScratchDir& d) { d.make_dir("QUORIMAL.$$$"); }},
      {"a file-size limit below the list's size", false, 64 * 1024, [](const ScratchDir&) {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("FANS.ML", list);
    dir.request(kSender, "unsubscribe fans\nunsubscribe fans\n");
    // The reply and the log exist and are writable by anyone.
    dir.write("FUNCTION.REP", "");
    dir.write("QUORIMAL.LOG", "");
    ASSERT_EQ(::chmod(dir.file("FUNCTION.REP").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.file("QUORIMAL.LOG").c_str(), 0666), 0);
    ino_t before = inode_of(dir, "FANS.ML");
    c.setup(dir);
    auto entries = dir.entries();

    Launch launch;
    launch.dir = dir.path();
    launch.as_nobody = c.as_nobody && ::geteuid() == 0;
    launch.file_size_limit = c.file_size_limit;
    Ended ended = wait_for(start_quorimal(launch));
    ::chmod(dir.path().c_str(), 0755);
    if (ended.status == kCannotDropPrivileges || ended.status == kCannotEnterDirectory) {
      std::fprintf(stderr, "skipped (%s): cannot run as an unprivileged user here\n",
                   c.name.c_str());
      continue;
    }
    EXPECT_EQ(ended.status, 0);
    const std::string refused = "Could not access mailing list \"FANS\".\n";
    EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + quote_line("unsubscribe fans") +
                                            crlf(refused) + quote_line("unsubscribe fans") +
                                            crlf(refused));
    ::chmod(dir.file("FANS.ML").c_str(), 0644);
    EXPECT_TRUE(dir.read("FANS.ML") == list) << "the list's bytes";
    EXPECT_EQ(inode_of(dir, "FANS.ML"), before);
    EXPECT_EQ(dir.entries(), entries);
  }
}

}  // namespace
}  // namespace quorimal_test
