// The built gateway end to end: real messages in, FUNCTION.REQ and the
// reply mail out, and the exit statuses the mail server acts on.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "gateway_harness.h"

namespace gateway_test {
namespace {

// A fake quorimal that keeps the request it was given and answers with
// CR LF line ends, as quorimal writes its reply file.
constexpr const char* kRecordingQuorimal =
    "cp FUNCTION.REQ ../seen.req\n"
    "printf 'Thank you.\\r\\n\\r\\n>subscribe fans\\r\\nok\\r\\n' > FUNCTION.REP\n";

// Adds nothing to the harness fixture. Its tests install a fake quorimal script themselves, so
// what the gateway did can be read from the files that the scripts and the fake sendmail leave
// under root().
class Gateway : public GatewayTest {};

// A case passes a whole mail through the gateway and compares the copy of FUNCTION.REQ that the
// fake quorimal made in seen.req. In the quoted-printable case "subscribe=20fans" becomes
// "subscribe fans", "=C3=A9" becomes two bytes, and the "=" at the line end joins "-lovers" to the
// line before it.
TEST_F(Gateway, EveryPackingOfARequestReachesQuorimalAsPlainCommandLines) {
  use_fake_quorimal(kRecordingQuorimal);
  const std::string mime = "MIME-Version: 1.0\n";
  const struct {
    const char* name;
    std::string message;
    // What the request file must hold after the Apparently-From line and the blank line, with bare
    // LF line ends even where the mail had CR LF.
    const char* body;
  } cases[] = {
      {"plain text", request_mail("subscribe fans\nquery\n"), "subscribe fans\nquery\n"},
      {"CR LF", "From: ann@example.org\r\nSubject: x\r\n\r\nsubscribe fans\r\nquery\r\n",
       "subscribe fans\nquery\n"},
      {"quoted-printable",
       request_mail("subscribe=20fans\nfaq caf=C3=A9=\n-lovers\n",
                    mime + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
                           "quoted-printable\n"),
       "subscribe fans\nfaq caf\xc3\xa9-lovers\n"},
      {"base64",
       request_mail("c3Vic2NyaWJlIGZhbnMNCnF1ZXJ5DQo=\n",
                    mime + "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n"),
       "subscribe fans\nquery\n"},
      {"multipart/alternative",
       request_mail("--alt\nContent-Type: text/html\n\n<b>unsubscribe fans</b>\n"
                    "--alt\nContent-Type: text/plain; charset=us-ascii\n\nsubscribe "
                    "fans\nquery\n\n--alt--\n",
                    mime + "Content-Type: multipart/alternative; boundary=alt\n"),
       "subscribe fans\nquery\n"},  // the line end before a boundary belongs to the boundary
      {"signature after -- is left out",
       request_mail("subscribe fans\n-- \nAnn\nunsubscribe fans\n"), "subscribe fans\n"},
      {"mbox postmark of local delivery",
       "From ann@example.org  Mon Jan  1 00:00:00 2024\n" + request_mail("query\n"), "query\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases expect the same body, such as the first two. A copy left by the case before
    // would let a run that never reached quorimal pass.
    std::remove((root() + "/seen.req").c_str());
    const GatewayRun result = run(c.message);
    EXPECT_EQ(result.status, 0) << result.errors;
    // The whole file is compared, so an extra header, a signature line or the HTML part's
    // "unsubscribe fans" fails the case. A missing file is an empty optional, which equals no
    // string.
    EXPECT_EQ(read_file(root() + "/seen.req"),
              "Apparently-From: ann@example.org\n\n" + std::string(c.body));
  }
}

// Follows one reply from FUNCTION.REP to the fake sendmail: first the command line, then the mail
// text, then what is left in the list directory.
TEST_F(Gateway, MailsTheReplyFileBackAsAnAutomaticReply) {
  use_fake_quorimal(kRecordingQuorimal);
  const GatewayRun result = run(request_mail("subscribe fans\n"), "ann@example.org");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(sendmail_calls(), 1);
  // The null sender "<>" leaves a bounce of this reply no address to return to. "--" ends the
  // options, so the recipient cannot be read as one, and -i keeps a line with a single dot from
  // ending the mail early.
  EXPECT_EQ(sendmail_argv(), (std::vector<std::string>{"-i", "-f", "<>", "--", "ann@example.org"}));
  const std::string mail = sent_mail();
  // The fragments are searched for one by one, so the order of the headers is free. The last one
  // begins with the blank line that ends the header, which ties "Thank you." to the very start of
  // the body.
  for (const char* expected :
       {"From: lists-request@example.org\n", "To: ann@example.org\n", "Subject: Re: my lists\n",
        "Auto-Submitted: auto-replied\n", "In-Reply-To: <req-1@example.org>\n",
        "\n\nThank you.\n\n>subscribe fans\nok\n"}) {
    EXPECT_NE(mail.find(expected), std::string::npos) << expected << "\n" << mail;
  }
  // The fake quorimal wrote its reply with CR LF, so a single CR kept in the body would show here.
  EXPECT_EQ(mail.find('\r'), std::string::npos);
  // The stranger's mail does not stay behind in the list directory.
  EXPECT_FALSE(read_file(list_path("FUNCTION.REQ")));
  // The reply quotes the sender's commands, so it is as private as the request and has to go with
  // it.
  EXPECT_FALSE(read_file(list_path("FUNCTION.REP")));
}

TEST_F(Gateway, WithoutAConfiguredFromRepliesFromTheAddressTheRequestWentTo) {
  use_fake_quorimal(kRecordingQuorimal);
  // Removed by position: this relies on "from" being the first of the harness's default settings.
  settings_.erase(settings_.begin());  // "from"
  const GatewayRun result = run(request_mail("query\n"));
  ASSERT_EQ(result.status, 0) << result.errors;
  // The same address as with the setting in place, but now the recipient given by the mail server
  // is its only source.
  EXPECT_NE(sent_mail().find("From: lists-request@example.org\n"), std::string::npos);
}

// The bodies all carry a valid "subscribe fans" that the fake quorimal would answer, so the mark
// in the sender or the headers is what must stop the mail.
TEST_F(Gateway, AutoRepliesAndBouncesGetNoReplyAndNeverReachQuorimal) {
  use_fake_quorimal(kRecordingQuorimal);
  const struct {
    const char* name;
    // Three states matter: an address, the empty string for the null envelope sender of a bounce,
    // and nullopt for a mail server that gave no envelope sender, where the headers must decide.
    std::optional<std::string> sender;
    std::string message;
  } cases[] = {
      {"empty envelope sender", "", request_mail("subscribe fans\n")},
      {"auto-reply", "ann@example.org",
       request_mail("subscribe fans\n", "Auto-Submitted: auto-replied\n")},
      {"bulk mail", "ann@example.org", request_mail("subscribe fans\n", "Precedence: bulk\n")},
      {"list traffic", "ann@example.org",
       request_mail("subscribe fans\n", "List-Id: <x.example.org>\n")},
      {"our own reply coming back", "ann@example.org",
       request_mail("subscribe fans\n", "X-Loop: lists-request@example.org\n")},
      {"mailer-daemon", "MAILER-DAEMON@example.org", request_mail("subscribe fans\n")},
      {"Exchange's mark of its automatic replies", "ann@example.org",
       request_mail("subscribe fans\n", "X-Auto-Response-Suppress: DR, OOF, AutoReply\n")},
      {"bounce with a null Return-Path", std::nullopt,
       "Return-Path: <>\nFrom: Mail Delivery System <MAILER-DAEMON@example.org>\nSubject: "
       "x\n\nsubscribe fans\n"},
      {"delivery status report", "ann@example.org",
       request_mail("--r\nContent-Type: text/plain\n\nsubscribe fans\n--r\nContent-Type: "
                    "message/delivery-status\n\n"
                    "Reporting-MTA: dns; example.org\n--r--\n",
                    "MIME-Version: 1.0\nContent-Type: multipart/report; "
                    "report-type=delivery-status; boundary=r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GatewayRun result = run(c.message, c.sender);
    // Status 0 tells the mail server that the mail was delivered. Another status would have it
    // retry, or send a bounce in answer to an automatic mail.
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.errors.find("no reply"), std::string::npos) << result.errors;
    // The record of calls is not cleared between cases, so the count must stay 0 over the whole
    // table.
    EXPECT_EQ(sendmail_calls(), 0);
    EXPECT_FALSE(read_file(root() + "/seen.req"));
  }
}

// Out-of-office replies that carry no mark but their Subject, as mail
// programs title them in their users' languages.
TEST_F(Gateway, OutOfOfficeRepliesInTheLanguagesOfTheirUsersGetNoReply) {
  use_fake_quorimal(kRecordingQuorimal);
  // Accented titles come as raw UTF-8 bytes, and the last entry as a base64 encoded word, so both
  // forms of a Subject have to be recognised. Two of the French titles have a space before the
  // colon.
  for (const char* subject : {
           "Automatic reply: subscribe fans (confirm 0660bd64)",
           "Out of Office: subscribe fans",
           "Automatische Antwort: subscribe fans",
           "Abwesenheitsnotiz: subscribe fans",
           "R\xc3\xa9ponse automatique : subscribe fans",
           "Absent du bureau : subscribe fans",
           "Respuesta autom\xc3\xa1tica: subscribe fans",
           "Fuera de la oficina: subscribe fans",
           "Risposta automatica: subscribe fans",
           "Fuori sede: subscribe fans",
           "Automatisch antwoord: subscribe fans",
           "Afwezig: subscribe fans",
           "Resposta autom\xc3\xa1tica: subscribe fans",
           "Automatiskt svar: subscribe fans",
           "Automatisk svar: subscribe fans",
           "Frav\xc3\xa6r: subscribe fans",
           "Automaattinen vastaus: subscribe fans",
           "Odpowied\xc5\xba automatyczna: subscribe fans",
           "Automatyczna odpowied\xc5\xba: subscribe fans",
           "Automatick\xc3\xa1 odpov\xc4\x9b\xc4\x8f: subscribe fans",
           "\xe8\x87\xaa\xe5\x8b\x95\xe5\xbf\x9c\xe7\xad\x94: subscribe fans",
           "=?UTF-8?B?6Ieq5YuV6L+U5L+hOiBzdWJzY3JpYmUgZmFucw==?=",
       }) {
    SCOPED_TRACE(subject);
    // The mail is written out here because request_mail brings a Subject of its own. No other
    // header marks it as automatic, and its body is a working command, so a title that is not
    // recognised would get an answer.
    const GatewayRun result = run(std::string("From: ann@example.org\nSubject: ") + subject +
                                  "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n"
                                  "subscribe fans\n");
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.errors.find("no reply"), std::string::npos) << result.errors;
    EXPECT_EQ(sendmail_calls(), 0);
    EXPECT_FALSE(read_file(root() + "/seen.req"));
  }
}

TEST_F(Gateway, ASenderThatCouldBeMisreadIsRefusedBeforeAnyFileOrCommandSeesIt) {
  use_fake_quorimal(kRecordingQuorimal);
  for (const std::string sender :
       {"-oQ/tmp/x@example.org", "ann@example.org\nApparently-From: eve@example.org",
        "ann@example.org -t", "\"ann smith\"@example.org"}) {
    SCOPED_TRACE(sender);
    std::remove((root() + "/sendmail.calls").c_str());
    const GatewayRun result = run(request_mail("subscribe fans\n"), sender);
    // 65 and not 75, because a retry would bring the same sender again.
    EXPECT_EQ(result.status, 65) << result.errors;
    EXPECT_NE(result.errors.find("not usable"), std::string::npos) << result.errors;
    EXPECT_EQ(sendmail_calls(), 0);
    EXPECT_FALSE(read_file(root() + "/seen.req"));
  }
  // The same from headers alone, with no envelope sender.
  const GatewayRun result = run("From: <-bs@example.org>\nSubject: x\n\nquery\n", std::nullopt);
  EXPECT_EQ(result.status, 65) << result.errors;
}

// What the mail server does next depends on the status: 75 retries later,
// other codes bounce with the reason line. Only a fault of the mail itself
// bounces; one of the site waits for the operator.
TEST_F(Gateway, ExitStatusesTellTheMailServerWhetherToRetry) {
  const struct {
    const char* name;
    const char* quorimal;  // fake quorimal script, or nullptr for none at that path
    int sendmail_status;
    int expected;
    const char* reason;
    // Calls of sendmail, counted even when it fails: 1 where quorimal produced a reply, otherwise
    // 0. The crashing script writes a reply file before it dies, and that reply must not be
    // mailed.
    int mails;
  } cases[] = {
      {"sendmail fails", kRecordingQuorimal, 1, 75, "sendmail failed with status 1", 1},
      {"sendmail temporarily fails", kRecordingQuorimal, 75, 75, "sendmail failed", 1},
      {"quorimal cannot open its files",
       "printf 'Error! FUNCTION.REP not available for output.\\n' >&2; exit 1", 0, 75,
       "Error! FUNCTION.REP not available for output.", 0},
      {"quorimal refuses the sender",
       "rm -f FUNCTION.REP; printf 'We are NOT Going to reply to other QUORIMAL devices!' >&2; "
       "exit 1",
       0, 0, "refused", 0},
      {"quorimal crashes", "printf 'x\\r\\n' > FUNCTION.REP; kill -SEGV $$", 0, 75, "signal 11", 0},
      {"quorimal is missing", nullptr, 0, 75, "cannot run", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count adds up over runs. Without this, the second case would see 2 calls instead of 1.
    std::remove((root() + "/sendmail.calls").c_str());
    if (c.quorimal != nullptr) {
      use_fake_quorimal(c.quorimal);
    } else {
      // Index 2 is the path to quorimal among the default settings, so their order matters here
      // too. This case is the last, so the path need not be put back.
      settings_[2].second = root() + "/missing-quorimal";
    }
    // Set for every case, so that the 75 of the second one does not carry over to those that
    // expect 0.
    set_sendmail_status(c.sendmail_status);
    const GatewayRun result = run(request_mail("subscribe fans\n"));
    EXPECT_EQ(result.status, c.expected) << result.errors;
    EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
    EXPECT_EQ(sendmail_calls(), c.mails);
    // A reason is one line.
    EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << result.errors;
  }
}

TEST_F(Gateway, ABusyListDirectoryIsATemporaryFailure) {
  use_fake_quorimal(kRecordingQuorimal);
  {
    // Another delivery holds the lock while this one arrives.
    struct HeldLock {
      // Closing the descriptor releases the lock. The destructor does it at the end of the inner
      // block, and also when an ASSERT leaves the test early; a failed open (-1) is left alone.
      int fd;
      ~HeldLock() {
        if (fd >= 0) ::close(fd);
      }
    } held{::open(list_path("GATEWAY.LCK").c_str(), O_RDWR | O_CREAT, 0644)};
    ASSERT_GE(held.fd, 0);
    // An flock belongs to the open file, so the gateway, which opens GATEWAY.LCK for itself, is
    // shut out although this process started it.
    ASSERT_EQ(::flock(held.fd, LOCK_EX), 0);
    const GatewayRun busy = run(request_mail("subscribe fans\n"));
    EXPECT_EQ(busy.status, 75) << busy.errors;
    EXPECT_NE(busy.errors.find("busy"), std::string::npos) << busy.errors;
    // Without the lock quorimal must not run, as the other delivery may be using the same FUNCTION
    // files.
    EXPECT_FALSE(read_file(root() + "/seen.req"));
  }
  // GATEWAY.LCK still exists at this point: the lock on it makes the directory busy, not the
  // presence of the file.
  EXPECT_EQ(run(request_mail("subscribe fans\n")).status, 0);
}

// Every mistake the operator can make keeps the mail in the queue (75, never
// a bounce), says on standard error and in the gateway's log what to mend,
// and runs nothing: a misspelt mode never runs commands in a weaker mode.
TEST_F(Gateway, EveryFaultOfTheSiteKeepsTheMailAndSaysWhatToMend) {
  const std::string logs = root() + "/logs";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> args;
    // Empty when settings or arguments alone cause the fault. rmdir removes an empty directory
    // only, so that case relies on the earlier ones leaving no file there, and the permission
    // faults work only on a gateway without root's rights.
    std::function<void()> break_site;
    std::string expected;
    // The log file takes the line too: it is known, and not what is wrong.
    // (Before the command line is read, the line goes to syslog, or to
    // standard error where no syslog daemon runs.)
    bool logged;
  } cases[] = {
      {"an unknown option in the alias",
       {},
       {"--no-such-option=1"},
       nullptr,
       "unknown option --no-such-option",
       false},
      {"a wrong value on the command line",
       {},
       {"--lock-wait=forever"},
       nullptr,
       "option --lock-wait: lock_wait must be a number",
       true},
      {"a misspelt setting name",
       {{"mdoe", "SECURE"}},
       {},
       nullptr,
       "line 6: unknown setting \"mdoe\"",
       true},
      {"a misspelt mode",
       {{"mode", "SECUER"}},
       {},
       nullptr,
       "line 6: mode word \"SECUER\" is not one quorimal knows",
       true},
      {"no list directory",
       {},
       {},
       [&] { ::rmdir(list_dir().c_str()); },
       "list directory " + list_dir() + ": No such file or directory; make it, owned by",
       true},
      {"a list directory the gateway may not write",
       {},
       {},
       [&] { ::chmod(list_dir().c_str(), 0555); },
       "GATEWAY.LCK: Permission denied; " + list_dir() + " must belong to",
       true},
      {"a request file left by a run by hand",
       {},
       {},
       [&] { write_file(list_path("FUNCTION.REQ"), "Apparently-From: root@here\n", 0444); },
       "FUNCTION.REQ: Permission denied; " + list_path("FUNCTION.REQ") + " must belong to",
       true},
      {"no quorimal",
       {{"quorimal", root() + "/missing-quorimal"}},
       {},
       nullptr,
       "cannot run " + root() + "/missing-quorimal: No such file or directory; install it there",
       true},
      {"a log the gateway cannot open",
       {{"log", logs + "/gateway.log"}},
       {},
       [&] { ::mkdir(logs.c_str(), 0555); },
       "cannot open log file " + logs + "/gateway.log",
       false},
  };
  const auto defaults = settings_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_ = defaults;
    use_fake_quorimal(kRecordingQuorimal);
    // Appended after the defaults and after the fake quorimal is set up, so that a name given
    // twice, such as the path to quorimal, takes the case's value.
    settings_.insert(settings_.end(), c.settings.begin(), c.settings.end());
    // Calling an empty std::function throws, hence the test.
    if (c.break_site) c.break_site();
    // The log lines of these cases share the text "failed with exit status 75: ", so an old log
    // could satisfy the check for a run that logged nothing.
    std::remove((root() + "/gateway.log").c_str());
    const GatewayRun result = run(request_mail("subscribe fans\n"), "ann@example.org", c.args);
    EXPECT_EQ(result.status, 75) << result.errors;
    EXPECT_NE(result.errors.find(c.expected), std::string::npos) << result.errors;
    if (c.logged) {
      const std::string log = log_text();
      EXPECT_NE(log.find("failed with exit status 75: "), std::string::npos) << log;
      EXPECT_NE(log.find(c.expected), std::string::npos) << log;
    }
    EXPECT_FALSE(read_file(root() + "/seen.req")) << "quorimal ran";
    EXPECT_EQ(sendmail_calls(), 0);
    // Mended, the same mail goes through.
    ::mkdir(list_dir().c_str(), 0755);
    ::chmod(list_dir().c_str(), 0755);
    // This has to follow the chmod: removing a file needs write permission on its directory, not
    // on the file, which is read-only here.
    std::remove(list_path("FUNCTION.REQ").c_str());
  }
  settings_ = defaults;
  use_fake_quorimal(kRecordingQuorimal);
  EXPECT_EQ(run(request_mail("subscribe fans\n")).status, 0);
  // Nothing cleared the record during the test, so this one call also confirms that no faulty run
  // sent mail.
  EXPECT_EQ(sendmail_calls(), 1);
}

// With the real quorimal: the list file changes and the reply says so.
class GatewayWithQuorimal : public GatewayTest {
 protected:
  // A skip here also skips the test body, so the tests below can count on the real program and on
  // a list with bob as its one member.
  void SetUp() override {
    GatewayTest::SetUp();
    if (!use_real_quorimal()) GTEST_SKIP() << "this build has no quorimal";
    write_file(list_path("FANS.ML"), "bob@example.org\r\n");
  }
};

// Two runs on one list: the first adds the sender despite the "unsubscribe fans" in the signature,
// the second takes the sender off again.
TEST_F(GatewayWithQuorimal, SubscribesTheSenderAndMailsTheAnswer) {
  const GatewayRun result = run(request_mail("subscribe fans\n-- \nAnn\nunsubscribe fans\n"));
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string list = read_file(list_path("FANS.ML")).value_or("");
  EXPECT_NE(list.find("bob@example.org"), std::string::npos) << list;
  EXPECT_NE(list.find("ann@example.org"), std::string::npos)
      << list;  // the signature was not executed
  ASSERT_EQ(sendmail_calls(), 1);
  const std::string mail = sent_mail();
  EXPECT_NE(mail.find("ann@example.org"), std::string::npos);
  // The reply quotes the commands that were read, marked with ">". The signature's command is not
  // among them, so it was not even passed on.
  EXPECT_NE(mail.find(">subscribe fans"), std::string::npos) << mail;
  EXPECT_EQ(mail.find(">unsubscribe fans"), std::string::npos) << mail;

  // "=75" is the letter u in quoted-printable, so the line reads "unsubscribe fans" once decoded.
  // Left as it stands it would be no such command, and the address would stay on the list.
  const GatewayRun again = run(request_mail("=75nsubscribe fans\n",
                                            "MIME-Version: 1.0\n"
                                            "Content-Transfer-Encoding: quoted-printable\n"));
  ASSERT_EQ(again.status, 0) << again.errors;
  EXPECT_EQ(read_file(list_path("FANS.ML")).value_or("").find("ann@example.org"),
            std::string::npos);
}

// The real counterpart of the fake script that refuses the sender: quorimal declines to answer,
// and the gateway reports a delivered mail instead of a failure.
TEST_F(GatewayWithQuorimal, AnotherListProcessorIsDroppedWithoutAReply) {
  const GatewayRun result = run(request_mail("subscribe fans\n"), "quorimal@example.org");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(sendmail_calls(), 0);
  EXPECT_EQ(read_file(list_path("FANS.ML")), "bob@example.org\r\n");
}

TEST_F(GatewayWithQuorimal, TheConfiguredModeReachesQuorimal) {
  settings_.emplace_back("mode", "CONFIRM");
  const GatewayRun result = run(request_mail("subscribe fans\n"));
  ASSERT_EQ(result.status, 0) << result.errors;
  // In this mode the request alone does not change the list. The address is kept in quorimal.con
  // instead, which the next check reads.
  EXPECT_EQ(read_file(list_path("FANS.ML")), "bob@example.org\r\n");
  EXPECT_NE(read_file(list_path("quorimal.con")).value_or("").find("ann@example.org"),
            std::string::npos);
}

// With `owner` set, the owner gets one notice for a mail that changed a
// list, from the request address, and none for a mail that changed nothing.
TEST_F(GatewayWithQuorimal, TheOwnerHearsOfASubscriptionAndNotOfAQuery) {
  settings_.emplace_back("owner", "fans-owner@example.org");
  const GatewayRun subscribed = run(request_mail("subscribe fans\n"));
  ASSERT_EQ(subscribed.status, 0) << subscribed.errors;
  // The reply to the sender and the notice to the owner. The arguments and the mail text read
  // below are those of the latest call, so the notice goes out after the reply.
  EXPECT_EQ(sendmail_calls(), 2);
  EXPECT_EQ(sendmail_argv(),
            (std::vector<std::string>{"-i", "-f", "<>", "--", "fans-owner@example.org"}));
  const std::string notice = sent_mail();
  for (const char* expected : {"From: lists-request@example.org\n", "To: fans-owner@example.org\n",
                               "Subject: List changes: FANS\n", "Auto-Submitted: auto-generated\n",
                               "\n\nA request mail from ann@example.org changed the lists:\n\n"
                               "ann@example.org subscribed to FANS\n"}) {
    EXPECT_NE(notice.find(expected), std::string::npos) << expected << "\n" << notice;
  }

  // The sender is on the list by now, so this second "subscribe fans" changes nothing and gives no
  // cause for a notice.
  const GatewayRun queried = run(request_mail("query\nsubscribe fans\n"));
  ASSERT_EQ(queried.status, 0) << queried.errors;
  // The count runs on from the first mail: 2 + 1 = 3.
  EXPECT_EQ(sendmail_calls(), 3) << "a reply and no notice";
  EXPECT_EQ(sendmail_argv().back(), "ann@example.org");
}

// In CONFIRM mode the list would stay as it was, as the test of the configured mode shows. Finding
// the address in FANS.ML therefore proves that neither spelling of the variable got through.
TEST_F(GatewayWithQuorimal, TheMailServersEnvironmentDoesNotReachQuorimal) {
  // quorimal reads QUORIMAL in any letter case; a variable from the mail
  // server's environment must not switch its mode.
  extra_env_ = {"quorimal=CONFIRM", "QUORIMAL=CONFIRM"};
  const GatewayRun result = run(request_mail("subscribe fans\n"));
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(read_file(list_path("FANS.ML")).value_or("").find("ann@example.org"),
            std::string::npos);
}

}  // namespace
}  // namespace gateway_test
