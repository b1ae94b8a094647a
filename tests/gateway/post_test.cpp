// Posts to a list, end to end: the built gateway in post mode with a fake
// sendmail that keeps every call, who may post, what the members get, the
// posts held for the owner and released by the token of the hold notice,
// the mail that must never go out, and a distribution that stops between
// batches and goes on without doubling or skipping a member.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>

#include "gateway_harness.h"

namespace gateway_test {
namespace {

constexpr const char* kBounces = "fans-bounces@example.org";

// The list's header fields, in front of every copy the members get.
constexpr const char* kListFields =
    "List-Id: FANS <fans.example.org>\n"
    "List-Post: <mailto:fans@example.org>\n"
    "List-Help: <mailto:lists-request@example.org?subject=help>\n"
    "List-Subscribe: <mailto:lists-request@example.org?subject=subscribe%20FANS>\n"
    "List-Unsubscribe: <mailto:lists-request@example.org?subject=unsubscribe%20FANS>\n"
    "Precedence: list\n"
    "X-Loop: fans@example.org\n";

// A post as the local delivery of a mail server hands it to the alias: the
// mbox line and the delivery's own fields in front of what the poster's
// server sent. Its body holds what a careless hop would change: a line
// starting "From ", a lone dot, bytes that are not ASCII.
std::string post_mail(const std::string& from, const std::string& id,
                      const std::string& extra_headers = "") {
  return "From " + from + " Sat Jan  6 10:00:00 2024\n" + "Return-Path: <" + from + ">\n" +
         "Delivered-To: fans@example.org\n" +
         "DKIM-Signature: v=1; a=rsa-sha256; d=example.org;\n" +
         "\ts=sel; h=from:to:subject; bh=YWJj; b=ZGVm\n" + "From: Poster <" + from + ">\n" +
         "To: fans@example.org\n" + "Subject: Spring meeting " + id + "\n" + "Message-ID: <" + id +
         "@example.org>\n" + extra_headers + "MIME-Version: 1.0\n" +
         (extra_headers.find("Content-Type:") == std::string::npos
              ? "Content-Type: text/plain; charset=utf-8\n"
              : "") +
         "\n"
         "Dear fans,\nFrom the chair: bring cake.\n.\nGr\xc3\xb6\xc3\x9f"
         "e \n";
}

// What the members get of post_mail: its bytes from the DKIM-Signature on,
// the Delivered-To and the list's fields in front.
std::string members_copy(const std::string& mail) {
  return "Delivered-To: fans@example.org\n" + std::string(kListFields) +
         mail.substr(mail.find("DKIM-Signature:"));
}

// A mail's header fields each on one line, as a reader sees them.
std::string unfolded(std::string text) {
  for (std::size_t at; (at = text.find("\n ")) != std::string::npos;) text.replace(at, 2, " ");
  return text;
}

std::string members(const std::string& prefix, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += prefix + std::to_string(i) + "@example.org\r\n";
  return text;
}

struct Call {
  std::vector<std::string> argv;  // after the program's name
  std::string input;
};

class Posts : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    use_recording_sendmail();
    settings_.emplace_back("log", root() + "/gateway.log");
    settings_.emplace_back("batch_size", "2");
    extra_env_.push_back("RECIPIENT=fans@example.org");
  }

  // The fake sendmail keeps the arguments and the input of every call; the
  // call numbered `fail_at` ends with `status`, after killing the gateway
  // when `kill_gateway` (a crash in the middle of a distribution).
  void use_recording_sendmail(int fail_at = 0, int status = 75, bool kill_gateway = false) {
    const std::string dir = "'" + root() + "'";
    write_file(root() + "/sendmail",
               "#!/bin/sh\n"
               "n=$(( $(cat " +
                   dir +
                   "/sendmail.count 2>/dev/null || echo 0) + 1 ))\n"
                   "echo $n > " +
                   dir +
                   "/sendmail.count\n"
                   "echo call >> " +
                   dir +
                   "/sendmail.calls\n"
                   "printf '%s\\n' \"$@\" > " +
                   dir +
                   "/sendmail.$n.argv\n"
                   "cat > " +
                   dir +
                   "/sendmail.$n.in\n"
                   "if [ $n -eq " +
                   std::to_string(fail_at) + " ]; then\n" +
                   (kill_gateway ? "  kill -KILL $PPID\n" : "") + "  exit " +
                   std::to_string(status) + "\nfi\n",
               0755);
  }

  GatewayRun post(const std::string& mail, std::optional<std::string> sender,
                  const std::string& list = "FANS") {
    return run(mail, std::move(sender), {"--post=" + list});
  }
  GatewayRun resume() { return run("", std::nullopt, {"--resume"}); }
  // A mail to the request address, as the owner answers a hold notice.
  GatewayRun request(const std::string& mail, const std::string& recipient) {
    extra_env_ = {"RECIPIENT=" + recipient};
    GatewayRun result = run(mail, "boss@example.org");
    extra_env_ = {"RECIPIENT=fans@example.org"};
    return result;
  }

  std::vector<Call> calls() const {
    std::vector<Call> all;
    for (int n = 1;; ++n) {
      const auto argv = read_file(root() + "/sendmail." + std::to_string(n) + ".argv");
      if (!argv) return all;
      Call call;
      std::istringstream in(*argv);
      for (std::string word; std::getline(in, word);) call.argv.push_back(word);
      call.input = read_file(root() + "/sendmail." + std::to_string(n) + ".in").value_or("");
      all.push_back(std::move(call));
    }
  }

  // How often each member was handed a post, over the calls from number
  // `first` on, leaving out the call that failed.
  std::map<std::string, int> handed(std::size_t first = 1, std::size_t failed = 0) const {
    std::map<std::string, int> count;
    const std::vector<Call> all = calls();
    for (std::size_t n = first; n <= all.size(); ++n) {
      const Call& call = all[n - 1];
      if (n == failed || call.argv.size() < 4 || call.argv[2] != kBounces) continue;
      for (std::size_t i = 4; i < call.argv.size(); ++i) ++count[call.argv[i]];
    }
    return count;
  }
  // The calls that went to one address alone: notices and answers.
  std::vector<Call> notices_to(const std::string& address) const {
    std::vector<Call> found;
    for (const Call& call : calls())
      if (call.argv.size() == 5 && call.argv[4] == address) found.push_back(call);
    return found;
  }

  std::string log() const { return read_file(root() + "/gateway.log").value_or(""); }
  bool logged(const std::string& words) const { return log().find(words) != std::string::npos; }
  std::vector<std::string> posts_files() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(list_path("POSTS"), error))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::map<std::string, int> each_once(const std::string& prefix, int count) {
  std::map<std::string, int> expected;
  for (int i = 0; i < count; ++i) expected[prefix + std::to_string(i) + "@example.org"] = 1;
  return expected;
}

// A member's post goes to every member once, in batches of batch_size,
// from the list's bounce address, the post's own bytes unchanged behind the
// list's fields. A line that is no plain address gets nothing: not even an
// option reaches sendmail.
TEST_F(Posts, AMembersPostReachesEveryMemberOnceWithTheListFieldsAndItsBytesUnchanged) {
  write_file(list_path("FANS.ML"),
             "ann@example.org\r\nBob@Example.org\r\ncy@example.org\r\n-oQ/tmp@x\r\n"
             "dee@example.org\r\neve@example.org \r\n");
  const std::string mail = post_mail("ann@example.org", "p1");
  const GatewayRun result = post(mail, "ann@example.org");
  ASSERT_EQ(result.status, 0) << result.errors << log();

  const std::vector<Call> all = calls();
  ASSERT_EQ(all.size(), 3u);
  const std::vector<std::vector<std::string>> recipients = {{"ann@example.org", "Bob@Example.org"},
                                                            {"cy@example.org", "dee@example.org"},
                                                            {"eve@example.org"}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::vector<std::string> argv = {"-i", "-f", kBounces, "--"};
    argv.insert(argv.end(), recipients[i].begin(), recipients[i].end());
    EXPECT_EQ(all[i].argv, argv);
    EXPECT_EQ(all[i].input, members_copy(mail));
  }
  EXPECT_TRUE(
      logged("to FANS handed to sendmail for all 5 members (3 batches); 1 line of "
             "FANS.ML not a plain address, left out"))
      << log();
  // Once done, only the record that the post went out is kept.
  const std::vector<std::string> kept = posts_files();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].ends_with(".pos"));
  struct stat st {};
  ASSERT_EQ(::stat(list_path("POSTS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Who may post: a post goes out when its envelope sender or its From: is a
// line of the list, matched as UNSUBSCRIBE matches (letter case aside);
// otherwise it is held when the list has an owner, else dropped. A
// moderated list holds every post; an open one takes any.
TEST_F(Posts, WhoMayPostDecidesWhetherThePostGoesIsHeldOrIsDropped) {
  write_file(list_path("FANS.ML"), "ann@example.org\r\nbob@example.org\r\n");
  enum Fate { kSent, kHeld, kDropped };
  const struct {
    const char* name;
    const char* posting;
    const char* owner;
    const char* envelope;
    const char* from;
    Fate fate;
  } cases[] = {
      {"member by envelope", "members", "", "ANN@Example.ORG", "x@example.net", kSent},
      {"member by From:", "members", "", "ann+lists@example.org", "bob@example.org", kSent},
      {"stranger, owner", "members", "boss@example.org", "zed@example.net", "zed@example.net",
       kHeld},
      {"stranger, no owner", "members", "", "zed@example.net", "zed@example.net", kDropped},
      {"member, moderated", "moderated", "boss@example.org", "ann@example.org", "ann@example.org",
       kHeld},
      {"stranger, open list", "anyone", "", "zed@example.net", "zed@example.net", kSent},
  };
  const auto base = settings_;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_ = base;
    settings_.emplace_back("posting", c.posting);
    settings_.emplace_back("owner", c.owner);
    const std::size_t calls_before = calls().size();
    std::filesystem::remove(root() + "/gateway.log");
    const GatewayRun result = post(post_mail(c.from, "who" + std::to_string(++n)), c.envelope);
    ASSERT_EQ(result.status, 0) << result.errors << log();
    const std::map<std::string, int> got = handed(calls_before + 1);
    if (c.fate == kSent) {
      EXPECT_EQ(got, (std::map<std::string, int>{{"ann@example.org", 1}, {"bob@example.org", 1}}));
    } else {
      EXPECT_TRUE(got.empty());
    }
    EXPECT_EQ(logged(" held for the owner: "), c.fate == kHeld) << log();
    EXPECT_EQ(logged(" dropped: zed@example.net is not a member of FANS (no owner to hold it for)"),
              c.fate == kDropped)
        << log();
  }
}

// A stranger's post reaches no member: it is held for the owner, who gets
// a notice with the post and the token that releases it, and the poster
// gets one notice a day, as a reply to the post.
TEST_F(Posts, AStrangersPostIsHeldAndTheOwnerAndThePosterAreToldOnce) {
  write_file(list_path("FANS.ML"), members("m", 3));
  settings_.emplace_back("owner", "boss@example.org");
  for (const char* id : {"s1", "s2"}) {
    const GatewayRun result = post(post_mail("zed@example.net", id), "zed@example.net");
    ASSERT_EQ(result.status, 0) << result.errors << log();
  }
  EXPECT_TRUE(handed().empty());

  const std::vector<Call> owner = notices_to("boss@example.org");
  ASSERT_EQ(owner.size(), 2u);
  EXPECT_EQ(owner[0].argv, (std::vector<std::string>{"-i", "-f", "<>", "--", "boss@example.org"}));
  const std::regex subject(
      "\nSubject: Held for FANS: Spring meeting s1 \\(approve [0-9a-f]{32}\\)\n");
  EXPECT_TRUE(std::regex_search(unfolded(owner[0].input), subject)) << owner[0].input;
  for (const char* part : {"\nAuto-Submitted: auto-generated\n", "Content-Type: message/rfc822",
                           "From the chair: bring cake.", "zed@example.net is not a member of FANS",
                           "  approve ", "  discard "})
    EXPECT_NE(owner[0].input.find(part), std::string::npos) << part;

  const std::vector<Call> poster = notices_to("zed@example.net");
  ASSERT_EQ(poster.size(), 1u) << log();
  for (const char* part :
       {"\nSubject: Re: Spring meeting s1\n", "\nIn-Reply-To: <s1@example.org>\n",
        "\nAuto-Submitted: auto-replied\n", "held for the list's owner"})
    EXPECT_NE(poster[0].input.find(part), std::string::npos) << part;
  EXPECT_TRUE(logged("no notice to zed@example.net: the poster had a notice in the last 24 hours"))
      << log();
  std::size_t held = 0;
  for (const std::string& name : posts_files()) held += name.ends_with(".held");
  EXPECT_EQ(held, 2u);
}

// The owner releases a held post by answering the hold notice: a plain
// reply (its Subject keeps the token), the notice's +approve- address, or
// a line of the owner's own. A token made up, or used a second time,
// releases nothing; "discard TOKEN" removes the post unsent.
TEST_F(Posts, TheTokenOfTheHoldNoticeApprovesOrDiscardsTheHeldPost) {
  write_file(list_path("FANS.ML"), members("m", 3));
  settings_.emplace_back("owner", "boss@example.org");
  settings_.emplace_back("address_commands", "yes");
  settings_.emplace_back("max_replies_per_day", "100");
  std::vector<std::string> tokens;
  for (const char* id : {"t1", "t2", "t3"}) {
    ASSERT_EQ(post(post_mail("zed@example.net", id), "zed@example.net").status, 0) << log();
    const std::string notice = unfolded(notices_to("boss@example.org").back().input);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(notice, match, std::regex("\\(approve ([0-9a-f]{32})\\)")));
    tokens.push_back(match[1]);
    EXPECT_NE(notice.find("\nReply-To: lists-request+approve-" + tokens.back() + "@example.org\n"),
              std::string::npos);
  }
  const auto answer = [](const std::string& subject, const std::string& body) {
    return "From: Boss <boss@example.org>\nTo: lists-request@example.org\nSubject: " + subject +
           "\nMessage-ID: <answer@example.org>\n\n" + body;
  };

  // A plain reply: the owner's text says nothing of its own, the quote
  // holds both lines of the notice.
  const std::string reply =
      answer("Re: Held for FANS: Spring meeting t1 (approve " + tokens[0] + ")",
             "Fine by me.\n\n> approve " + tokens[0] + "\n> discard " + tokens[0] + "\n");
  GatewayRun approved = request(reply, "lists-request@example.org");
  ASSERT_EQ(approved.status, 0) << approved.errors << log();
  EXPECT_EQ(handed(), each_once("m", 3));
  const std::vector<Call> answers = notices_to("boss@example.org");
  EXPECT_NE(answers.back().input.find("handed to sendmail for all 3 members"), std::string::npos)
      << answers.back().input;
  const std::size_t after_first = calls().size();
  EXPECT_EQ(request(reply, "lists-request@example.org").status, 0) << log();
  EXPECT_TRUE(handed(after_first + 1).empty()) << "the same token releases nothing twice";

  // A token that is not the notice's: the id of the second post, and a MAC
  // made up.
  const std::string forged = tokens[1].substr(0, 16) + "0123456789abcdef";
  EXPECT_EQ(
      request(answer("approve", "approve " + forged + "\n"), "lists-request@example.org").status,
      0);
  EXPECT_EQ(
      request(answer("hello", "hi\n"), "lists-request+approve-" + forged + "@example.org").status,
      0);
  EXPECT_TRUE(handed(after_first + 1).empty()) << log();

  // The second is discarded, the third approved through its address, where
  // no `from` is set: the post's fields name the address the answer came to.
  EXPECT_EQ(request(answer("no", "Not this one.\ndiscard " + tokens[1] + "\n"),
                    "lists-request@example.org")
                .status,
            0);
  std::erase_if(settings_, [](const auto& setting) { return setting.first == "from"; });
  const std::size_t before_third = calls().size();
  EXPECT_EQ(
      request(answer("RE: yes", "ok\n"), "lists-request+approve-" + tokens[2] + "@example.org")
          .status,
      0);
  bool named = false;
  for (std::size_t i = before_third; i < calls().size(); ++i) {
    named = named || calls()[i].input.find(
                         "\nList-Help: <mailto:lists-request@example.org?subject=help>\n") !=
                         std::string::npos;
  }
  EXPECT_TRUE(named) << log();
  EXPECT_EQ(
      request(answer("approve", "approve " + tokens[1] + "\n"), "lists-request@example.org").status,
      0);
  std::map<std::string, int> twice = each_once("m", 3);
  for (auto& [address, count] : twice) count = 2;
  EXPECT_EQ(handed(), twice) << "the first and the third post, each once";
  for (const std::string& name : posts_files()) EXPECT_FALSE(name.ends_with(".held")) << name;
  for (const std::string& part :
       {"held post " + tokens[1].substr(0, 16) + " to FANS from zed@example.net discarded",
        std::string("approve with a token that is not valid")})
    EXPECT_TRUE(logged(part)) << part << "\n" << log();
}

// Mail that is this list's own coming back, or automatic, or a bounce,
// never goes to the members, even from a member; another list's mail that
// a member sends on does.
TEST_F(Posts, LoopsAutomaticMailAndBouncesAreNotDistributed) {
  write_file(list_path("FANS.ML"), "ann@example.org\r\nbob@example.org\r\n");
  const struct {
    const char* name;
    std::optional<std::string> sender;
    std::string headers;
    const char* logged;
  } dropped[] = {
      {"own List-Id", "ann@example.org", "List-Id: Fans <FANS.example.org>\n", "List-Id of FANS"},
      {"own X-Loop", "ann@example.org", "X-Loop: fans@example.org\n", "X-Loop of FANS"},
      {"Auto-Submitted", "ann@example.org", "Auto-Submitted: auto-replied\n",
       "Auto-Submitted: auto-replied"},
      {"X-Autoreply", "ann@example.org", "X-Autoreply: yes\n", "X-Autoreply header"},
      {"null sender", "<>", "", "empty envelope sender"},
      {"delivery report", "ann@example.org",
       "Content-Type: multipart/report; report-type=delivery-status; boundary=b\n",
       "delivery report"},
      {"mail software", "MAILER-DAEMON@example.org", "", "is mail software"},
      {"the list's own bounces", "fans-bounces@example.org", "", "sent from the list's own"},
  };
  int n = 0;
  for (const auto& c : dropped) {
    SCOPED_TRACE(c.name);
    const GatewayRun result =
        post(post_mail("ann@example.org", "loop" + std::to_string(++n), c.headers), c.sender);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_TRUE(logged(std::string(" dropped: ")) && logged(c.logged)) << log();
  }
  EXPECT_TRUE(calls().empty());

  const GatewayRun other = post(post_mail("ann@example.org", "other",
                                          "List-Id: Birders <birders.example.net>\nPrecedence: "
                                          "list\nX-Loop: birders@example.net\n"),
                                "ann@example.org");
  EXPECT_EQ(other.status, 0) << other.errors;
  EXPECT_EQ(handed(), (std::map<std::string, int>{{"ann@example.org", 1}, {"bob@example.org", 1}}));
}

// A distribution that stops between batches goes on later from the first
// member not handed over, to the members as they were when the post came:
// after sendmail refused the third batch (the rest goes with --resume),
// after a crash in the middle (the mail server delivers the post again),
// and after the very first batch failed (nobody has it: the mail server
// keeps the post). No member gets it twice, none is skipped.
TEST_F(Posts, ADistributionThatStopsBetweenBatchesGoesOnWithoutDoublingOrSkippingAMember) {
  const struct {
    const char* name;
    int fail_at;
    bool crash;
    int status;          // of the first try
    std::size_t handed;  // members who had it after the first try
    bool by_resume;      // the rest goes with --resume, else with the post again
  } cases[] = {
      {"sendmail refuses the third batch", 3, false, 0, 4, true},
      {"the gateway dies in the third batch", 3, true, 128 + 9, 4, false},
      {"the first batch fails", 1, false, 75, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(list_path("POSTS"));
    for (const char* name : {"sendmail.count", "sendmail.calls"})
      std::filesystem::remove(root() + "/" + name);
    for (int n = 1; n <= 10; ++n) {
      std::filesystem::remove(root() + "/sendmail." + std::to_string(n) + ".argv");
      std::filesystem::remove(root() + "/sendmail." + std::to_string(n) + ".in");
    }
    write_file(list_path("FANS.ML"), members("m", 7));
    use_recording_sendmail(c.fail_at, 75, c.crash);
    const std::string mail = post_mail("m0@example.org", "crash");
    const GatewayRun first = post(mail, "m0@example.org");
    EXPECT_EQ(first.status, c.status) << first.errors << log();
    EXPECT_EQ(handed(1, c.fail_at).size(), c.handed);

    // Meanwhile one member leaves and another joins: the post goes to the
    // list as it stood.
    write_file(list_path("FANS.ML"), "new@example.org\r\n" + members("m", 6));
    use_recording_sendmail();
    const GatewayRun second = c.by_resume ? resume() : post(mail, "m0@example.org");
    EXPECT_EQ(second.status, 0) << second.errors << log();
    std::map<std::string, int> expected = each_once("m", 7);
    if (c.handed == 0) {
      // Nothing was written down: the post comes as new, to the list as it is now.
      expected = each_once("m", 6);
      expected["new@example.org"] = 1;
    }
    EXPECT_EQ(handed(1, c.fail_at), expected);

    // Delivered once more, or resumed again, it goes to nobody.
    const std::size_t before = calls().size();
    EXPECT_EQ(post(mail, "m0@example.org").status, 0);
    EXPECT_EQ(resume().status, 0);
    EXPECT_EQ(calls().size(), before) << log();
  }
  EXPECT_TRUE(logged("4 of 7 members handed over; the rest waits in POSTS")) << log();
  EXPECT_TRUE(logged("handed over to the last 3 members of 7 (2 batches)")) << log();
  EXPECT_TRUE(logged("was handed over to all its members before")) << log();
}

// What the operator must mend keeps the post in the mail server's queue
// (exit status 75) rather than bounce it: no address for the list's posts,
// no such list, a list directory that is not there.
TEST_F(Posts, ASiteFaultKeepsThePostInTheQueue) {
  write_file(list_path("FANS.ML"), "ann@example.org\r\n");
  const auto base = settings_;
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    const char* list;
    const char* says;
  } cases[] = {
      {"no from", {{"from", ""}}, "FANS", "need the request address"},
      {"no such list", {}, "BIRDERS", "there is no list BIRDERS"},
      {"no list directory", {}, "FANS", "list directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_ = base;
    for (const auto& setting : c.settings) settings_.push_back(setting);
    if (std::string(c.name) == "no list directory")
      std::filesystem::rename(list_dir(), root() + "/gone");
    const GatewayRun result =
        post(post_mail("ann@example.org", "fault"), "ann@example.org", c.list);
    EXPECT_EQ(result.status, 75) << result.errors;
    EXPECT_NE(result.errors.find(c.says), std::string::npos) << result.errors;
    if (std::string(c.name) == "no list directory")
      std::filesystem::rename(root() + "/gone", list_dir());
  }
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace gateway_test
