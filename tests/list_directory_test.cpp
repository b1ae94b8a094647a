// End-to-end: which entries of the directory are lists, and INDEX, QUERY
// and DISCONNECT over them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness.h"
#include "support/launcher.h"

namespace quorimal_test {
namespace {

const std::string kSender = "Joe@Example.com";

std::string reply_to(const std::string& exchange) {
  return long_greeting(kSender) + crlf(exchange);
}

const std::string kIndexHeading = "Checking to see which mailing lists are available...\n";
const std::string kQueryHeading = "Checking to see which mailing lists you are in...\n";
const std::string kInNoLists = "You are in no lists with your present email address.\n";

std::string total(unsigned count) {
  return "-----\nTotal of " + std::to_string(count) + " lists.\n\n";
}

// ".ML" anywhere, exact in case, makes a list, named by what stands before
// the first dot; the entry's kind is not looked at.
TEST(ListDirectory, NamesListsByTheirEntriesAndVisitsEachEntryOnce) {
  ScratchDir dir;
  dir.write("FANS.ML", "a@x.org\njoe@example.com\n");
  dir.write("FANS.MLB", "not read: FANS.ML is opened for every entry of FANS\n");
  dir.write("FANS.ML.OLD", "");
  dir.write("fans.ml", "joe@example.com\n");  // no list: the extension is in lower case
  dir.write("A.B.ML", "joe@example.com\n");   // the list A, whose file A.ml does not exist
  dir.write(".ML", "JOE@EXAMPLE.COM\n");      // the list with the empty name
  dir.make_dir("D.ML");                       // the list D, which is no file
  dir.make_fifo("F.ML");                      // nor is F: a QUERY must not wait on it
  dir.write("D.ML/FANS.ML", "joe@example.com\n");
  dir.write("NOTES.TXT", "joe@example.com\n");
  dir.request(kSender, "index\nquery\ndisconnect\nquery\nindex\n");
  EXPECT_EQ(dir.run().status, 0);

  const std::string index =
      "\n>index\n" + kIndexHeading + "  \n  A\n  D\n  F\n  FANS\n  FANS\n  FANS\nEnd of lists.\n";
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            reply_to(index + "\n>query\n" + kQueryHeading + "You are in the  list.\n" +
                     "You are in the FANS list.\nYou are in the FANS list.\n"
                     "You are in the FANS list.\n" +
                     total(4) +
                     "\n>disconnect\nDisconnecting you from all lists.\n"
                     "List :  Unsubscribed.\n"
                     "Could not access mailing list \"A\".\n"
                     "Could not access mailing list \"D\".\n"
                     "Could not access mailing list \"F\".\n"
                     "List FANS:  Unsubscribed.\n"
                     "List FANS:  Already unsubscribed.\n"
                     "List FANS:  Already unsubscribed.\n" +
                     "\n>query\n" + kQueryHeading + kInNoLists + index));
  EXPECT_EQ(dir.read("FANS.ML"), "a@x.org\r\n");
  EXPECT_EQ(dir.read(".ML"), "");
  EXPECT_EQ(dir.read("fans.ml"), "joe@example.com\n");
  EXPECT_EQ(dir.read("A.B.ML"), "joe@example.com\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("D.ML").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(dir.read("D.ML/FANS.ML"), "joe@example.com\n");
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{".ML", "A.B.ML", "D.ML", "F.ML", "FANS.ML", "FANS.ML.OLD",
                                      "FANS.MLB", "FUNCTION.REP", "FUNCTION.REQ", "NOTES.TXT",
                                      "QUORIMAL.LOG", "fans.ml"}));
}

TEST(ListDirectory, AnIndexFileIsTheWholeAnswerToIndex) {
  struct IndexCase {
    const char* what;
    std::string content;
    std::string shown;
  };
  const std::vector<IndexCase> cases = {
      {"LF lines reach the reply as CR LF", "Our lists:\n  FANS   for fans\n",
       "Our lists:\n  FANS   for fans\n"},
      {"an empty index file shows nothing at all", "", ""},
      {"a last line without line end stays without", "Ask the operator.", "Ask the operator."},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("FANS.ML", "");
    dir.write("QUORIMAL.IDX", c.content);
    dir.request(kSender, "index\n");
    EXPECT_EQ(dir.run().status, 0);
    EXPECT_EQ(dir.read("FUNCTION.REP"), reply_to("\n>index\n" + c.shown));
  }
}

TEST(ListDirectory, WithoutListsIndexAndQueryFindNone) {
  ScratchDir dir;
  dir.write("FANS.TXT", "joe@example.com\n");
  dir.request(kSender, "index\nquery\n");
  EXPECT_EQ(dir.run().status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"), reply_to("\n>index\n" + kIndexHeading + "End of lists.\n" +
                                               "\n>query\n" + kQueryHeading + kInNoLists));
}

TEST(ListDirectory, QueryCountsEachListOnceAndStartsFromZero) {
  const std::string other = "other@x.org";
  ScratchDir dir;
  // The sender three times in ONE: one list.
  dir.write("ONE.ML", "a@x.org\njoe@example.com\nJOE@EXAMPLE.COM\r\nJoe@Example.com");
  // Lines that are not the sender: a trailing blank, and long lines whose
  // tails are the address but which are no member of that address.
  dir.write("TWO.ML", "joe@example.com \n" + other + "\n");
  dir.write("THREE.ML", std::string(511, 'x') + "joe@example.com\n" + std::string(64 * 1024, 'x') +
                            "joe@example.com\n" + std::string(256 * 1024, 'x') +
                            "joe@example.com\n" + "OTHER@X.ORG\n");
  dir.request(kSender, "query\nquery\naddress " + other + "\nquery\n");
  EXPECT_EQ(dir.run().status, 0);
  const std::string one_list =
      "\n>query\n" + kQueryHeading + "You are in the ONE list.\n" + total(1);
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            reply_to(one_list + one_list + "\n>address " + other + "\nADDRESS " + other +
                     " accepted for following commands.\n" + "\n>query\n" + kQueryHeading +
                     "You are in the THREE list.\nYou are in the TWO list.\n" + total(2)));
}

// A directory that can be written and entered but not read: the lists
// cannot be enumerated, which is told on the console, while a list named
// in a command is still updated.
TEST(ListDirectory, ADirectoryThatCannotBeListedIsToldOnTheConsole) {
  ScratchDir dir;
  ScratchDir console;
  dir.write("FANS.ML", "joe@example.com\n");
  dir.request(kSender, "index\nquery\ndisconnect\nuns fans\n");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0333), 0);
  // Permission bits do not stop the superuser: a root test runs quorimal
  // as an ordinary user.
  Ended ended = wait_for(start_quorimal(
      {.dir = dir.path(), .args = {}, .as_nobody = true, .output = console.file("out")}));
  if (ended.status == kCannotDropPrivileges || ended.status == kCannotEnterDirectory)
    GTEST_SKIP() << "cannot run quorimal as an unprivileged user here";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(ended.status, 0);
  // Standard error comes first (standard output goes out at the end); the
  // directory cannot be synced after the update either, and that is said
  // once.
  EXPECT_EQ(console.read("out"),
            "QUORIMAL processor for FLIV compile Jan 14 1996.\n"
            "Warning: could not sync the list directory: Permission denied; a crash soon after "
            "this run may undo its changes\n"
            "Function request for: " +
                kSender +
                "\n"
                ">index\nUnable to open directory\n"
                ">query\nUnable to open directory\n"
                ">disconnect\nUnable to open directory\n"
                ">uns fans\n");
  EXPECT_EQ(dir.read("FUNCTION.REP"), reply_to("\n>index\n" + kIndexHeading + "End of lists.\n" +
                                               "\n>query\n" + kQueryHeading + kInNoLists +
                                               "\n>disconnect\nDisconnecting you from all lists.\n"
                                               "\n>uns fans\nList FANS:  Unsubscribed.\n"));
  EXPECT_EQ(dir.read("FANS.ML"), "");
}

}  // namespace
}  // namespace quorimal_test
