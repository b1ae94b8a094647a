// End-to-end: SUBSCRIBE and UNSUBSCRIBE, from the request body and from the
// command line: the answers, the FAQ after a subscription, and how the list
// file is rewritten.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "support/launcher.h"

namespace quorimal_test {
namespace {

using namespace std::string_literals;

// Mixed case on purpose: most lists below hold the address in another spelling, so a result with
// exactly this one shows that the sender's own spelling was written, not the old line kept.
const std::string kSender = "Joe@Example.com";

// Builds the whole expected reply: the greeting for the sender, then the exchange with its LF line
// ends turned into CR LF. Tests compare the complete file, so a missing or extra answer fails too.
// Pass the sender when the request comes from another address, since the greeting depends on it.
std::string reply_to(const std::string& exchange, const std::string& sender = kSender) {
  return long_greeting(sender) + crlf(exchange);
}

// Pass the list name as the reply prints it, which is in upper case even when the command or the
// file name is not.
std::string no_faq(const std::string& list) { return "Sorry, no FAQ file for " + list + ".\n"; }

// The name goes in as printed, upper-cased and with slashes and dots left alone: "./sub/fans" is
// expected as "./SUB/FANS".
std::string access_failed(const std::string& list) {
  return "Could not access mailing list \"" + list + "\".\n";
}

// The address shown is the one in force at that command, so after "address nobody" it is "nobody".
// The blanks around the dots are part of the expected bytes.
std::string address_refused(const std::string& sender) {
  return "SUB/UNSUB commands require a valid internet style address.\n"
         "Your address appears to be " +
         sender + "  .. \n";
}

// Uses lstat, so a symbolic link would be described itself and not its target. On failure the
// inode is 0, which can't equal the inode of a file that was there before.
struct stat stat_of(const ScratchDir& dir, const std::string& name) {
  struct stat st {};
  if (::lstat(dir.file(name).c_str(), &st) != 0) st.st_ino = 0;
  return st;
}

// Compared as a vector, so the order counts: names stand in byte order, capitals before lower
// case. The test supplies FANS.ML and the request; the run adds the reply and the log.
const std::vector<std::string> kOnlyFans = {"FANS.ML", "FUNCTION.REP", "FUNCTION.REQ",
                                            "QUORIMAL.LOG"};

// One update of FANS.ML by kSender: the list before, the command, the
// answer (with the FAQ notice after a subscription) and the list after.
struct RewriteCase {
  // Shown through SCOPED_TRACE when a check in the case fails.
  const char* what;
  // Written to the file byte for byte, so line ends, stray CRs and NULs arrive as given.
  std::string before;
  // Also expected back in the reply, after ">".
  std::string command;  // "sub fans" or "uns fans"
  // Given with LF line ends; reply_to turns them into CR LF.
  std::string answer;
  // The exact bytes, so CR LF has to be spelled out here.
  std::string after;
};

// Each row runs in its own directory, so no row depends on another. The answer tells whether a
// matching line was found, while the file is rewritten in either case: removing an absent member
// still normalizes line ends and drops empty lines.
TEST(Membership, RewritesTheListAndAnswers) {
  // No row provides a FAQ file, so both subscribe answers end with the notice.
  const std::string subscribed = "List FANS:  Subscribed.\n" + no_faq("FANS");
  const std::string already_subscribed = "List FANS:  Already subscribed.\n" + no_faq("FANS");
  const std::string unsubscribed = "List FANS:  Unsubscribed.\n";
  const std::string already_unsubscribed = "List FANS:  Already unsubscribed.\n";
  const std::string me = "Joe@Example.com\r\n";
  // The tail of each long line is the address itself: read in pieces, that
  // tail would be a member of its own.
  const std::string line_526 = std::string(511, 'x') + "joe@example.com";
  // 262144 filler bytes plus the 15 of the address, 262159 in all, so the address begins just past
  // a 256 KiB boundary.
  const std::string line_256k = std::string(256 * 1024, 'y') + "joe@example.com";
  // With 262143 bytes before it, the CR is byte 262144 and the LF byte 262145. This must stay the
  // first line of its list, or the pair no longer straddles the boundary.
  const std::string line_cr_at_edge = std::string(256 * 1024 - 1, 'z');

  const std::vector<RewriteCase> cases = {
      {"an empty list gets its first member", "", "sub fans", subscribed, me},
      {"the subscriber goes on the first line", "a@x.org\nb@y.org\n", "sub fans", subscribed,
       me + "a@x.org\r\nb@y.org\r\n"},
      {"another spelling of the address is replaced by the new one",
       "a@x.org\nJOE@EXAMPLE.COM\nb@y.org\n", "sub fans", already_subscribed,
       me + "a@x.org\r\nb@y.org\r\n"},
      {"an address on several lines collapses to one",
       "joe@example.com\na@x.org\nJOE@example.com\r\nb@y.org\njoe@EXAMPLE.com", "sub fans",
       already_subscribed, me + "a@x.org\r\nb@y.org\r\n"},
      {"unsubscribing removes every matching line",
       "joe@example.com\na@x.org\nJOE@example.com\r\nb@y.org\njoe@EXAMPLE.com", "uns fans",
       unsubscribed, "a@x.org\r\nb@y.org\r\n"},
      {"a member that is not there is still rewritten without empty lines",
       "\na@x.org\n\n\r\nb@y.org\r\n\r\n", "uns fans", already_unsubscribed,
       "a@x.org\r\nb@y.org\r\n"},
      {"empty lines go when subscribing too", "\r\n\na@x.org\n\n", "sub fans", subscribed,
       me + "a@x.org\r\n"},
      {"a trailing blank or a leading tab makes another member",
       "joe@example.com \n\tjoe@example.com\n", "uns fans", already_unsubscribed,
       "joe@example.com \r\n\tjoe@example.com\r\n"},
      {"another member's repeated lines stay", "a@x.org\na@x.org\n", "sub fans", subscribed,
       me + "a@x.org\r\na@x.org\r\n"},
      {"a last line without a line end gets one", "a@x.org\nb@y.org", "uns fans",
       already_unsubscribed, "a@x.org\r\nb@y.org\r\n"},
      {"a last line without a line end still matches", "a@x.org\njoe@example.com", "uns fans",
       unsubscribed, "a@x.org\r\n"},
      {"CR LF lines match like LF lines", "a@x.org\r\nJoe@example.com\r\nb@y.org\r\n", "uns fans",
       unsubscribed, "a@x.org\r\nb@y.org\r\n"},
      {"every CR is dropped, also inside a line", "a@x\r.org\r\nJoe@Example.com\r\r\nb@y.org\r\n",
       "uns fans", unsubscribed, "a@x.org\r\nb@y.org\r\n"},
      {"a Ctrl-Z ends the list", "a@x.org\r\nb@y.org\r\n\x1a", "sub fans", subscribed,
       me + "a@x.org\r\nb@y.org\r\n"},
      {"bytes above 127 and a NUL are kept", "caf\xe9@x.org\na\0b@y.org\n\xff\xfe\xc9@x\n"s,
       "uns fans", already_unsubscribed, "caf\xe9@x.org\r\na\0b@y.org\r\n\xff\xfe\xc9@x\r\n"s},
      {"only A to Z are folded", "JOE@EXAMPLE.COM\xc9\n", "uns fans", already_unsubscribed,
       "JOE@EXAMPLE.COM\xc9\r\n"},
      {"a line longer than 511 characters stays whole", "a@x.org\n" + line_526 + "\n", "uns fans",
       already_unsubscribed, "a@x.org\r\n" + line_526 + "\r\n"},
      {"a line longer than the read buffer stays whole", "a@x.org\n" + line_256k + "\r\nb@y.org\n",
       "sub fans", subscribed, me + "a@x.org\r\n" + line_256k + "\r\nb@y.org\r\n"},
      {"a CR LF split by the read buffer ends the line once", line_cr_at_edge + "\r\nb@y.org",
       "uns fans", already_unsubscribed, line_cr_at_edge + "\r\nb@y.org\r\n"},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("FANS.ML", c.before);
    dir.request(kSender, c.command + "\n");
    RunResult r = dir.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("FUNCTION.REP"), reply_to("\n>" + c.command + "\n" + c.answer));
    // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both lists, over 256 KiB
    // in some rows; the first 300 bytes are enough to see what went wrong.
    EXPECT_TRUE(dir.read("FANS.ML") == c.after)
        << "list after: " << dir.read("FANS.ML").substr(0, 300);
    EXPECT_EQ(dir.entries(), kOnlyFans);  // same name, and no work file left
  }
}

// The four commands act on one list in turn, so each answer depends on the one before: added,
// found, removed, not found. The FAQ text must follow both subscriptions, also the one that
// changed nothing, and neither removal.
TEST(Membership, SendsTheFaqAfterEverySubscriptionOnly) {
  struct FaqCase {
    const char* what;
    // Having no file differs from having an empty one: the first yields the "Sorry" notice, the
    // second nothing at all.
    const char* file;  // FAQ file name, or nullptr for none
    std::string content;
    std::string shown;
  };
  const std::vector<FaqCase> cases = {
      {"a FAQ file, found without regard to case, with LF lines", "fans.FAQ",
       "Welcome to FANS.\nBe kind.\n", "Welcome to FANS.\nBe kind.\n"},
      {"an empty FAQ file shows nothing", "FANS.faq", "", ""},
      {"no FAQ file", nullptr, "", no_faq("FANS")},
  };
  for (const FaqCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("FANS.ML", "a@x.org\n");
    if (c.file) dir.write(c.file, c.content);
    dir.request(kSender, "sub fans\nsubscribe FANS\nuns fans\nunsub fans\n");
    EXPECT_EQ(dir.run().status, 0);
    EXPECT_EQ(dir.read("FUNCTION.REP"),
              reply_to("\n>sub fans\nList FANS:  Subscribed.\n" + c.shown +
                       "\n>subscribe FANS\nList FANS:  Already subscribed.\n" + c.shown +
                       "\n>uns fans\nList FANS:  Unsubscribed.\n"
                       "\n>unsub fans\nList FANS:  Already unsubscribed.\n"));
    // The sender is gone again, and the other member's line now ends in CR LF as a result of the
    // rewriting.
    EXPECT_EQ(dir.read("FANS.ML"), "a@x.org\r\n");
  }
}

TEST(Membership, FromTheCommandLineListNamesAreUpperCasedAndFoundWithoutRegardToCase) {
  ScratchDir dir;
  dir.write("fans.ML", "a@x.org\n");
  dir.write("Other.Ml", "joe@example.com\n");
  dir.request(kSender, "uns other\n");  // the body is not read
  // "nope" has no file and stands between two good names, to show that a refused list neither
  // stops the later ones nor changes the exit status.
  RunResult r = dir.run({"subscribe", "fans", "nope", "Other"});
  EXPECT_EQ(r.status, 0);
  // Commands from the command line are not echoed, so there are no ">" lines here, unlike in
  // replies to a request body.
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            reply_to("List FANS:  Subscribed.\n" + no_faq("FANS") + access_failed("NOPE") +
                     "List OTHER:  Already subscribed.\n" + no_faq("OTHER")));
  // The lists keep the names the directory gave them.
  EXPECT_EQ(dir.read("fans.ML"), "Joe@Example.com\r\na@x.org\r\n");
  EXPECT_EQ(dir.read("Other.Ml"), "Joe@Example.com\r\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"FUNCTION.REP", "FUNCTION.REQ", "Other.Ml",
                                                     "QUORIMAL.LOG", "fans.ML"}));

  // A second run in the same directory: the reply must hold this run's answer alone, so the
  // earlier reply is replaced and not added to.
  EXPECT_EQ(dir.run({"UNS", "fans"}).status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"), reply_to("List FANS:  Unsubscribed.\n"));
  EXPECT_EQ(dir.read("fans.ML"), "a@x.org\r\n");
}

// A list that cannot be updated is answered with the access message, gets
// no FAQ, and nothing in the directory changes.
TEST(Membership, RefusesWhatIsNoListFileOfThisDirectory) {
  // With ".ML" this makes 303 characters, above the 255 that a file name may have. It is in
  // capitals already, so upper-casing leaves it the same in the answer.
  const std::string long_name(300, 'N');
  struct AccessCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table can't capture anything; they get the
    // directory as their argument.
    void (*prepare)(const ScratchDir&);
    std::vector<std::string> args;  // command line, or empty for the body
    std::string body;
    std::string answers;
  };
  const std::vector<AccessCase> cases = {
      {"a missing list is not created",
       [](const ScratchDir&) {},
       {},
       "sub fans\nuns fans\n",
       "\n>sub fans\n" + access_failed("FANS") + "\n>uns fans\n" + access_failed("FANS")},
      {"an empty list name", [](const ScratchDir&) {}, {}, "sub\n", "\n>sub\n" + access_failed("")},
      {"a directory named like the list is not moved",
       [](const ScratchDir& d) {
         // The file inside lets the test see that the directory was neither emptied nor replaced
         // by a new list.
         d.make_dir("FANS.ML");
         d.write("FANS.ML/inside", "kept\n");
       },
       {},
       "sub fans\nuns fans\n",
       "\n>sub fans\n" + access_failed("FANS") + "\n>uns fans\n" + access_failed("FANS")},
      {"a FIFO named like the list",
       [](const ScratchDir& d) { ASSERT_EQ(::mkfifo(d.file("FANS.ML").c_str(), 0644), 0); },
       {},
       "sub fans\n",
       "\n>sub fans\n" + access_failed("FANS")},
      {"a name with a slash reaches no other directory",
       [](const ScratchDir& d) {
         // The nested list really exists under the upper-cased path, so a name used as a path
         // would find it and update it.
         d.make_dir("SUB");
         d.write("SUB/FANS.ML", "a@x.org\n");
       },
       {"SUB", "sub/fans", "./sub/fans"},
       "",
       access_failed("SUB/FANS") + access_failed("./SUB/FANS")},
      {"a name too long for a file name",
       [](const ScratchDir&) {},
       {"SUB", long_name},
       "",
       access_failed(long_name)},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.prepare(dir);
    dir.request(kSender, c.body);
    // The run creates the reply and the log itself. Making them beforehand lets the directory
    // entries be compared for equality before and after.
    dir.write("FUNCTION.REP", "");
    dir.write("QUORIMAL.LOG", "");
    auto before = dir.entries();
    // Most rows have no nested list; the check here and those after the run let one loop serve all
    // rows.
    std::string nested = dir.exists("SUB/FANS.ML") ? dir.read("SUB/FANS.ML") : "";
    RunResult r = dir.run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("FUNCTION.REP"), reply_to(c.answers));
    EXPECT_EQ(dir.entries(), before);
    if (dir.exists("FANS.ML/inside")) {
      EXPECT_EQ(dir.read("FANS.ML/inside"), "kept\n");
    }
    if (dir.exists("SUB/FANS.ML")) {
      EXPECT_EQ(dir.read("SUB/FANS.ML"), nested);
    }
  }
}

// The run works in RUN, one level below the list, so "../fans" taken as a path would lead to
// FANS.ML.
TEST(Membership, ANameWithDotDotReachesNoParentDirectory) {
  ScratchDir dir;
  dir.write("FANS.ML", "a@x.org\n");
  dir.make_dir("RUN");
  // The request has to lie in the directory the program runs in, hence it is written out here
  // under RUN.
  dir.write("RUN/FUNCTION.REQ", "Apparently-From: " + kSender + "\n\n");
  Ended ended = wait_for(start_quorimal({.dir = dir.file("RUN"), .args = {"SUB", "../fans"}}));
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(dir.read("RUN/FUNCTION.REP"), reply_to(access_failed("../FANS")));
  // The bare LF is the evidence: any rewrite, even one that changed no member, would have left CR
  // LF.
  EXPECT_EQ(dir.read("FANS.ML"), "a@x.org\n");
}

TEST(Membership, TheLongestListNameThatFitsAFileNameWorks) {
  // 252 characters and ".ML" make the longest file name the system takes.
  const std::string name(252, 'L');
  ScratchDir dir;
  dir.write(name + ".ML", "");
  dir.request(kSender, "");
  // The second name is one character longer: 253 and ".ML" make 256, so the two names test both
  // sides of the limit.
  EXPECT_EQ(dir.run({"SUB", name, name + "L"}).status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"), reply_to("List " + name + ":  Subscribed.\n" + no_faq(name) +
                                               access_failed(name + "L")));
  EXPECT_EQ(dir.read(name + ".ML"), "Joe@Example.com\r\n");
}

// The address is checked before the list's file: even D, which is a directory, gets the address
// message and not the access one.
TEST(Membership, AnAddressWithoutAtSignTouchesNoFile) {
  ScratchDir dir;
  // The sender's own line, the bare LFs and the empty line would all be altered by an update, so
  // unchanged content means that none took place.
  dir.write("FANS.ML", "joe.example.com\n\n");
  dir.write(".ML", "x@y\n");
  dir.make_dir("D.ML");
  // A run that updates a list removes this file, as a later test shows; here it has to survive.
  dir.write("QUORIMAL.$$$", "left by a dead run\n");
  dir.request("joe.example.com",
              "sub fans\nuns fans\ndisconnect\naddress nobody\nsub fans\nquery\n");
  // Taken before the run. A new inode would betray a replaced file, a new modification time one
  // written in place; the nanoseconds catch a write within the same second.
  struct stat before = stat_of(dir, "FANS.ML");
  EXPECT_EQ(dir.run().status, 0);
  const std::string refused = address_refused("joe.example.com");
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            reply_to("\n>sub fans\n" + refused + "\n>uns fans\n" + refused +
                         // once for each of the lists "", D and FANS
                         "\n>disconnect\nDisconnecting you from all lists.\n" + refused + refused +
                         refused +
                         "\n>address nobody\nADDRESS nobody accepted for following commands.\n" +
                         "\n>sub fans\n" + address_refused("nobody") +
                         "\n>query\nChecking to see which mailing lists you are in...\n"
                         "You are in no lists with your present email address.\n",
                     "joe.example.com"));
  struct stat after = stat_of(dir, "FANS.ML");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(dir.read("FANS.ML"), "joe.example.com\n\n");
  EXPECT_EQ(dir.read(".ML"), "x@y\n");
  EXPECT_EQ(dir.read("QUORIMAL.$$$"), "left by a dead run\n");
}

TEST(Membership, TheRewrittenListKeepsItsPermissionsAndOwner) {
  ScratchDir dir;
  dir.write("FANS.ML", "a@x.org\n");
  ASSERT_EQ(::chmod(dir.file("FANS.ML").c_str(), 0640), 0);
  // Only root may give a file to another user, so the ownership half of the test is left out for
  // ordinary users.
  bool root = ::geteuid() == 0;
  if (root) {
    // Two different numbers, so that user and group swapped by mistake would be noticed.
    ASSERT_EQ(::chown(dir.file("FANS.ML").c_str(), 4321, 4322), 0);
  }
  dir.request(kSender, "sub fans\n");
  EXPECT_EQ(dir.run().status, 0);
  // Makes sure the list was really rewritten; otherwise the old file would pass the checks below
  // trivially.
  EXPECT_EQ(dir.read("FANS.ML"), "Joe@Example.com\r\na@x.org\r\n");
  struct stat st = stat_of(dir, "FANS.ML");
  // The mask removes the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
}

TEST(Membership, AStaleWorkFileFromADeadRunIsRemovedAndTheListIsIntact) {
  ScratchDir dir;
  dir.write("FANS.ML", "a@x.org\nb@y.org\n");
  dir.write("QUORIMAL.$$$", "half of an update that never finished\n");
  // INDEX and QUERY come first, while no update has been asked for yet: the leftover must not show
  // up as a list in either.
  dir.request(kSender, "index\nquery\nsub fans\n");
  EXPECT_EQ(dir.run().status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            reply_to("\n>index\nChecking to see which mailing lists are available...\n  FANS\n"
                     "End of lists.\n"
                     "\n>query\nChecking to see which mailing lists you are in...\n"
                     "You are in no lists with your present email address.\n"
                     "\n>sub fans\nList FANS:  Subscribed.\n" +
                     no_faq("FANS")));
  EXPECT_EQ(dir.read("FANS.ML"), "Joe@Example.com\r\na@x.org\r\nb@y.org\r\n");
  // The list of names has no work file in it, so both the stale one and the one of this update
  // must be gone.
  EXPECT_EQ(dir.entries(), kOnlyFans);
}

}  // namespace
}  // namespace quorimal_test
