// Mail written to hurt: requests that would make the gateway mail a flood,
// hold the list directory for hours, hide commands or reports, hang it on
// a pipe, garble its reply, or make it write through a planted link. Each
// case is a mail a stranger can send; each ends bounded and harmless.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "gateway_harness.h"

namespace gateway_test {
namespace {

constexpr const char* kRecordingQuorimal =
    "cp FUNCTION.REQ ../seen.req\n"
    "printf 'Thank you.\\r\\n' > FUNCTION.REP\n";

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string nested_mail(int depth, const char* type, const std::string& innermost) {
  std::string text = "From: ann@example.org\nSubject: x\nMIME-Version: 1.0\n";
  for (int i = 0; i < depth; ++i) {
    text += std::string("Content-Type: ") + type + "; boundary=b" + std::to_string(i) + "\n\n--b" +
            std::to_string(i) + "\n";
  }
  return text + innermost;
}

class HostileMail : public GatewayTest {};

// A 64 KiB body of "?" lines made the reply as long as the body allowed;
// the gateway passes on max_commands lines and says the rest was not done.
TEST_F(HostileMail, ALongRequestIsCutToTheConfiguredNumberOfCommands) {
  if (!use_real_quorimal()) GTEST_SKIP() << "this build has no quorimal";
  std::string body;
  while (body.size() < 64 * 1024) body += "?\n";
  const GatewayRun result = run(request_mail(body));
  ASSERT_EQ(result.status, 0) << result.errors;
  ASSERT_EQ(sendmail_calls(), 1);
  const std::string mail = sent_mail();
  EXPECT_EQ(count(mail, "\n>?\n"), 25u) << mail.size();
  EXPECT_NE(mail.find("\n\nOnly the first 25 command lines of your request were read; the rest was "
                      "not processed.\n"),
            std::string::npos);

  settings_.emplace_back("max_commands", "3");
  ASSERT_EQ(run(request_mail("help\nquery\n\n\nindex\nhelp\nhelp\n")).status, 0);
  EXPECT_EQ(count(sent_mail(), "\n>"), 3u);
  EXPECT_NE(sent_mail().find("Only the first 3 command lines"), std::string::npos);
}

TEST_F(HostileMail, AReplyLongerThanTheBoundIsCutAtALineEnd) {
  use_fake_quorimal(
      "i=0; while [ $i -lt 20000 ]; do printf 'List FANS:  Subscribed.\\r\\n'; i=$((i+1)); done "
      "> FUNCTION.REP");
  settings_.emplace_back("max_reply_bytes", "4096");
  const GatewayRun result = run(request_mail("subscribe fans\n"));
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string mail = sent_mail();
  const std::string body = mail.substr(mail.find("\n\n") + 2);
  EXPECT_LT(body.size(), 4096u) << body.size();  // CR LF became LF
  EXPECT_EQ(count(body, "List FANS:  Subscribed.\n"), 4096u / 25u);
  EXPECT_TRUE(body.ends_with(
      "Subscribed.\n\nThe rest of this reply was cut: it was longer than 4096 bytes.\n"))
      << body.substr(body.size() - 200);
}

// A run that outlasts its budget is stopped (SIGTERM, then SIGKILL for one
// that ignores it) and the mail answered with what was done and one line:
// retrying would only run the same long request again.
TEST_F(HostileMail, ARunOverItsTimeBudgetIsStoppedAndAnsweredWithWhatWasDone) {
  settings_.emplace_back("time_limit", "1");
  settings_.emplace_back("log", root() + "/gateway.log");
  const struct {
    const char* name;
    const char* quorimal;
    const char* done;
  } cases[] = {
      {"stops on SIGTERM",
       "printf 'Thank you.\\r\\n\\r\\n>query\\r\\nList FANS\\r\\n' > FUNCTION.REP; exec sleep 60",
       "Thank you.\n\n>query\nList FANS\n\n"},
      {"ignores SIGTERM and leaves no reply", "trap '' TERM; sleep 60; sleep 60", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_fake_quorimal(c.quorimal);
    const GatewayRun result = run(request_mail("query\ndis\n"));
    EXPECT_EQ(result.status, 0) << result.errors;
    ASSERT_EQ(sendmail_calls(), 1);
    std::remove((root() + "/sendmail.calls").c_str());
    EXPECT_NE(sent_mail().find(std::string("\n\n") + c.done +
                               "Processing was stopped after 1 seconds; commands not answered "
                               "above may not have been carried out.\n"),
              std::string::npos)
        << sent_mail();
  }
  EXPECT_EQ(count(read_file(root() + "/gateway.log").value_or(""),
                  "answered; quorimal stopped after its time limit of 1 s\n"),
            2u);
}

// quorimal answers a command that met a full disk as failed, and says so on
// its error stream; the gateway sends nothing and has the mail retried.
TEST_F(HostileMail, ATemporaryFailureInQuorimalIsRetriedWithoutAReply) {
  settings_.emplace_back("log", root() + "/gateway.log");
  use_fake_quorimal(
      "printf 'Could not access mailing list\\r\\n' > FUNCTION.REP\n"
      "printf 'Warning: temporary failure: FANS.ML: No space left on device\\n' >&2");
  const GatewayRun result = run(request_mail("subscribe fans\n"));
  EXPECT_EQ(result.status, 75) << result.errors;
  EXPECT_EQ(result.errors,
            "quorimal-gateway: quorimal: Warning: temporary failure: FANS.ML: No space left on "
            "device\n");
  EXPECT_EQ(sendmail_calls(), 0);
  EXPECT_FALSE(read_file(list_path("FUNCTION.REP")));
  EXPECT_NE(read_file(root() + "/gateway.log")
                .value_or("")
                .find("failed with exit status 75: quorimal: Warning: temporary failure: "
                      "FANS.ML: No space left on device\n"),
            std::string::npos);
}

TEST_F(HostileMail, MessagesThatHidCommandsOrReportsAreReadWhole) {
  use_fake_quorimal(kRecordingQuorimal);
  const std::string report_part =
      "Content-Type: multipart/report; report-type=delivery-status; boundary=r\n\n--r\n"
      "Content-Type: message/delivery-status\n\nReporting-MTA: dns; x.example\n--r--\n";
  const struct {
    const char* name;
    std::optional<std::string> sender;
    std::string message;
    std::optional<std::string> request;  // FUNCTION.REQ, or nothing: dropped unanswered
    const char* replied_to;
  } cases[] = {
      {"a NUL byte before more commands", "ann@example.org",
       request_mail(std::string("subscribe fans\0\nquery\n", 22)),
       "Apparently-From: ann@example.org\n\nsubscribe fans\nquery\n", "ann@example.org"},
      {"an internationalised From: domain", std::nullopt,
       "From: Ann <ann@b\xc3\xbc"
       "cher.example>\nSubject: x\n\nquery\n",
       "Apparently-From: ann@xn--bcher-kva.example\n\nquery\n", "ann@xn--bcher-kva.example"},
      {"a report nested deeper than the bound", "ann@example.org",
       nested_mail(40, "multipart/mixed", report_part), std::nullopt, nullptr},
      {"commands nested deeper than the bound", "ann@example.org",
       nested_mail(40, "multipart/mixed", "Content-Type: text/plain\n\nsubscribe fans\n"),
       std::nullopt, nullptr},
      // 15 MB of nesting: refused before it is parsed, which took seconds
      // and hundreds of MiB.
      {"commands nested 250,000 levels deep", "ann@example.org",
       nested_mail(250000, "multipart/mixed", "Content-Type: text/plain\n\nsubscribe fans\n"),
       std::nullopt, nullptr},
      {"a VERP bounce address", "bounces+ann=example.net@lists.example.org",
       request_mail("subscribe fans\n"), std::nullopt, nullptr},
      {"a list's VERP bounce address", "fans-bounces+ann=example.net@lists.example.org",
       request_mail("subscribe fans\n"), std::nullopt, nullptr},
      {"a tagged owner address", "owner-fans+ann=example.net@lists.example.org",
       request_mail("subscribe fans\n"), std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((root() + "/seen.req").c_str());
    std::remove((root() + "/sendmail.calls").c_str());
    const GatewayRun result = run(c.message, c.sender);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(read_file(root() + "/seen.req"), c.request);
    if (c.replied_to != nullptr) {
      EXPECT_EQ(sendmail_calls(), 1);
      EXPECT_EQ(sendmail_argv().back(), c.replied_to);
    } else {
      EXPECT_EQ(sendmail_calls(), 0);
      EXPECT_EQ(result.errors.rfind("quorimal-gateway: no reply: ", 0), 0u) << result.errors;
    }
  }
}

// A sendmail that writes much to its error stream before it reads the
// reply: with blocking pipes each side waited for the other for ever.
TEST_F(HostileMail, ASendmailThatTalksBeforeItReadsDoesNotHangTheGateway) {
  use_fake_quorimal(
      "i=0; while [ $i -lt 12000 ]; do printf 'List FANS:  Subscribed.\\r\\n'; i=$((i+1)); done "
      "> FUNCTION.REP");
  write_file(root() + "/sendmail",
             "#!/bin/sh\n"
             "head -c 1000000 /dev/zero | tr '\\000' x >&2\n"
             "echo call >> '" +
                 root() + "/sendmail.calls'\ncat > '" + root() + "/sendmail.stdin'\n",
             0755);
  const GatewayRun result = run(request_mail("subscribe fans\n"));
  EXPECT_EQ(result.status, 0) << result.errors.substr(0, 200);
  EXPECT_EQ(sendmail_calls(), 1);
  EXPECT_GT(sent_mail().size(), 12000u * 24u);
}

// quorimal reads a long line in 255-byte pieces, and a character cut there
// made the whole reply Latin-1. No line that long is a command: it is not
// handed on, and the reply stays UTF-8 with every character whole.
TEST_F(HostileMail, ALineQuorimalWouldCutIsNotHandedOnAndTheReplyStaysUtf8) {
  if (!use_real_quorimal()) GTEST_SKIP() << "this build has no quorimal";
  const GatewayRun result =
      run(request_mail("faq caf\xc3\xa9-lovers\nfaq " + std::string(250, 'x') + "\xc3\xa9tail\n",
                       "MIME-Version: 1.0\nContent-Type: text/plain; "
                       "charset=utf-8\nContent-Transfer-Encoding: 8bit\n"));
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string mail = sent_mail();
  EXPECT_NE(mail.find("charset=utf-8"), std::string::npos) << mail;
  EXPECT_EQ(mail.find("iso-8859-1"), std::string::npos) << mail;
  EXPECT_EQ(mail.find("xxxxxxxx"), std::string::npos) << mail;
  EXPECT_EQ(mail.find("=EF=BF=BD"), std::string::npos) << mail;  // U+FFFD
  if (mail.find("quoted-printable") != std::string::npos) {
    EXPECT_NE(mail.find("caf=C3=A9-lovers"), std::string::npos) << mail;
  }
}

// Every file the gateway opens in the list directory is opened without
// following a link, and only when it is a regular file of its own; what a
// planted link points to is never read, written or mailed.
TEST_F(HostileMail, PlantedLinksInTheListDirectoryAreNeverFollowed) {
  const std::string outside = root() + "/outside";
  const auto plant = [&](const std::string& name, const std::string& kind) {
    const std::string path = list_path(name);
    int made = -1;
    if (kind == "symlink") made = ::symlink(outside.c_str(), path.c_str());
    if (kind == "hard link") made = ::link(outside.c_str(), path.c_str());
    if (kind == "fifo") made = ::mkfifo(path.c_str(), 0666);
    ASSERT_EQ(made, 0) << kind;
  };
  const struct {
    const char* file;
    const char* kind;
    int status;
    const char* reason;
  } cases[] = {
      {"GATEWAY.LCK", "symlink", 75, "GATEWAY.LCK: it is a symbolic link"},
      {"GATEWAY.LCK", "fifo", 75, "GATEWAY.LCK: it is not a regular file"},
      {"FUNCTION.REQ", "symlink", 75, "FUNCTION.REQ: it is a symbolic link"},
      {"FUNCTION.REQ", "hard link", 75, "FUNCTION.REQ: it has more than one link"},
      {"FUNCTION.REQ", "fifo", 75, "cannot open FUNCTION.REQ"},
  };
  use_fake_quorimal(kRecordingQuorimal);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as a " + c.kind);
    write_file(outside, "root's secret\n", 0600);
    plant(c.file, c.kind);
    const GatewayRun result = run(request_mail("subscribe fans\n"));
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
    // The operator is told what to mend; the subscriber's mail waits.
    EXPECT_NE(result.errors.find("remove " + list_path(c.file)), std::string::npos)
        << result.errors;
    EXPECT_EQ(read_file(outside), "root's secret\n");
    EXPECT_EQ(sendmail_calls(), 0);
    std::remove(list_path(c.file).c_str());
  }

  // A reply file swapped for a link while quorimal runs is not mailed.
  write_file(outside, "root's secret\n", 0600);
  use_fake_quorimal("ln -s '" + outside + "' FUNCTION.REP");
  const GatewayRun swapped = run(request_mail("subscribe fans\n"));
  EXPECT_NE(swapped.status, 0);
  EXPECT_NE(swapped.errors.find("FUNCTION.REP: it is a symbolic link"), std::string::npos)
      << swapped.errors;
  EXPECT_EQ(sendmail_calls(), 0);
  EXPECT_EQ(sent_mail().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace gateway_test
