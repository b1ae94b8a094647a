// quorimal-admin held, approve and discard beside the real gateway: posts
// held by the gateway's post mode are listed, sent to the members of their
// list or removed, as root or as the directory's owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admin_harness.h"

namespace quorimal_test {
namespace {

// Adds a fake sendmail and a gateway log to the site. Test and script talk through two files in
// out: status, which makes sendmail fail with the number in it, and calls, where each accepted
// call leaves its arguments.
class Held : public Admin {
 protected:
  void SetUp() override {
    // The gateway and the sendmail it starts run as the test user, who needs a directory of its
    // own to write the calls and the log in.
    site_.make_dir("out");
    give_to_nobody(site_.file("out"));
    // The script reads the whole message first, so its caller never writes into a closed pipe. A
    // failing call exits before the printf and so leaves no line in calls.
    write_site_file("sendmail",
                    "#!/bin/sh\n"
                    "out='" +
                        site_.file("out") +
                        "'\n"
                        "cat > /dev/null\n"
                        "if [ -f \"$out/status\" ]; then exit $(cat \"$out/status\"); fi\n"
                        "printf '%s\\n' \"$*\" >> \"$out/calls\"\n",
                    0755);
    write_site_file("gateway.conf",
                    "from = lists-request@example.org\n"
                    "owner = boss@example.org\n"
                    "sendmail = " +
                        site_.file("sendmail") +
                        "\n"
                        "log = " +
                        site_.file("out/gateway.log") +
                        "\n"
                        "lock_wait = 5\n");
    put("FANS.ML", members("m", 3));
  }

  // A post to FANS from a stranger, through the gateway as the mail server
  // runs it.
  void hold(const std::string& subject) {
    // The subject also becomes the left part of the Message-ID, so it should be a single word,
    // different for each post.
    site_.write("post", "From: zed@example.net\nTo: fans@example.org\nSubject: " + subject +
                            "\nMessage-ID: <" + subject + "@example.net>\n\nHello.\n");
    const RunResult run = run_program(
        {.program = program_for_nobody(GATEWAY_BINARY),
         .dir = site_.path(),
         .args = {"--config=" + site_.file("gateway.conf"), "--post=FANS", lists_.path()},
         .env = {{"PATH", "/usr/bin:/bin"}, {"SENDER", "zed@example.net"}},
         .clean_environment = true,
         .as_nobody = running_as_root(),
         .input = site_.file("post")});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // The members' addresses handed to sendmail, one call a line.
  std::vector<std::string> member_calls() const {
    std::vector<std::string> found;
    // Only calls that carry the list's bounce address count, so mail sent under another sender
    // does not disturb the expected numbers.
    for (const std::string& line : lines_of(site_.read("out/calls")))
      if (line.find("fans-bounces@example.org") != std::string::npos) found.push_back(line);
    return found;
  }
};

TEST_F(Held, HeldPostsAreListedThenApprovedOrDiscarded) {
  hold("first");
  hold("second");
  RunResult held = admin({"held"});
  ASSERT_EQ(held.status, 0) << held.err;
  const std::vector<std::string> lines = lines_of(held.out);
  // Must stop the test on failure, because lines[0] and lines[1] are read below.
  ASSERT_EQ(lines.size(), 2u) << held.out;
  for (const std::string& line : lines) {
    // A line starts with an id of 16 characters, then the list's name. The length is tested first
    // because substr throws when it starts past the end.
    EXPECT_TRUE(line.size() > 17 && line.substr(16, 6) == " FANS ") << line;
    EXPECT_NE(line.find(" zed@example.net "), std::string::npos) << line;
  }
  const std::string first = lines[0].substr(0, 16);
  const std::string second = lines[1].substr(0, 16);
  // Exactly one of the two lines may end in the first subject; both or neither fails. The ids are
  // then picked by subject, so the test does not depend on the order of the listing.
  EXPECT_TRUE(lines[0].ends_with(" first") != lines[1].ends_with(" first"));
  const std::string approved = lines[0].ends_with(" first") ? first : second;
  const std::string discarded = approved == first ? second : first;
  EXPECT_EQ(admin({"held", "BIRDERS"}).out, "");

  // sendmail takes nothing: the post stays held.
  site_.write("out/status", "75");
  give_to_nobody(site_.file("out/status"));
  RunResult failed = admin({"approve", approved});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("not handed over: sendmail failed with status 75"), std::string::npos)
      << failed.err;
  EXPECT_EQ(lines_of(admin({"held"}).out).size(), 2u);
  // Without the status file the script accepts mail again, so the same id can be approved once
  // more.
  site_.remove("out/status");

  RunResult done = admin({"approve", approved});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.out.find("handed to sendmail for all 3 members (1 batch)"), std::string::npos)
      << done.out;
  // One line for all three members shows they went out in a single call, and that the failed
  // attempt recorded nothing.
  EXPECT_EQ(member_calls(), (std::vector<std::string>{
                                "-i -f fans-bounces@example.org -- m0@example.org m1@example.org "
                                "m2@example.org"}));
  // An approved id is remembered: approving it again, here as the directory's owner, only reports
  // that. The count of member calls further down confirms that nothing was sent twice.
  EXPECT_EQ(admin({"approve", approved}, true).out,
            "post " + approved + " to FANS was approved before\n");

  RunResult removed = admin({"discard", discarded}, true);
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "held post " + discarded + " to FANS from zed@example.net discarded\n");
  EXPECT_EQ(admin({"held"}).out, "");
  // A discarded id, unlike an approved one, is not remembered, so approving it is an error.
  RunResult gone = admin({"approve", discarded});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("no post is held as " + discarded), std::string::npos) << gone.err;
  EXPECT_EQ(member_calls().size(), 1u);
  // Seen from a directory inside the list directory, this id would lead to the list file itself.
  EXPECT_EQ(admin({"discard", "../FANS.ML"}).status, 1);

  const std::string log = site_.read("out/gateway.log");
  EXPECT_NE(log.find(" admin=<"), std::string::npos) << log;
  if (running_as_root()) {
    // Root and the owner both ran commands above, yet whatever they left in the list directory
    // must belong to the owner.
    for (const std::string& name : lists_.entries())
      EXPECT_EQ(info(lists_.file(name)).uid, kNobody) << name;
    EXPECT_EQ(info(lists_.file("POSTS")).mode, 0700u);
  }
}

}  // namespace
}  // namespace quorimal_test
