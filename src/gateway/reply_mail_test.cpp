/*
 * Checks the reply mail as text: requests are parsed from literal headers, passed through
 * compose_reply, and the resulting message is searched for the header lines, charset and body it
 * should hold. The UTF-8 repair is tested first on its own and then through compose_reply, which
 * picks the charset by its result. The line end conversion and the sendmail arguments are compared
 * directly, and no mail is sent.
 */
#include "gateway/reply_mail.h"

#include <gtest/gtest.h>

namespace quorimal::gateway {
namespace {

// The last field is reply_to; left empty, it makes compose_reply write no Reply-To:.
const ReplyAddresses kAddresses{"lists-request@example.org", "ann@example.org", {}};

// `headers` must end in a line end, so that the one added here makes the empty line before the
// body. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a value.
IncomingMessage request(const std::string& headers) {
  IncomingMessage message;
  EXPECT_TRUE(parse_message(headers + "\nquery\n", message));
  return message;
}

// Keeps the line end of the last header, so that whole lines can be searched for. Without an empty
// line, npos + 1 wraps to 0 and the result is empty, which makes the searches for expected headers
// fail.
std::string header_block(const std::string& mail) { return mail.substr(0, mail.find("\n\n") + 1); }

TEST(ReplyMail, IsAThreadedAutomaticReplyFromTheGateway) {
  const std::string mail = compose_reply(
      kAddresses,
      request("From: ann@example.org\nSubject: my lists\nMessage-ID: <m2@example.org>\n"
              "References: <m0@example.org> <m1@example.org>\n"),
      "You are subscribed.\n");
  const std::string headers = header_block(mail);
  // The message id and the date differ from run to run, so only the start of those lines is looked
  // for.
  for (const char* expected :
       {"\nFrom: lists-request@example.org\n", "\nTo: ann@example.org\n",
        "\nSubject: Re: my lists\n", "\nAuto-Submitted: auto-replied\n",
        "\nX-Loop: lists-request@example.org\n", "\nIn-Reply-To: <m2@example.org>\n",
        "\nReferences: <m0@example.org> <m1@example.org> <m2@example.org>\n", "\nMessage-Id: <",
        "@example.org>\n", "\nDate: "}) {
    // The line end put in front lets the first header match a pattern that begins with one.
    EXPECT_NE(("\n" + headers).find(expected), std::string::npos) << expected << "\n" << headers;
  }
  EXPECT_NE(mail.find("\n\nYou are subscribed.\n"), std::string::npos) << mail;
  EXPECT_EQ(mail.find('\r'), std::string::npos);
}

TEST(ReplyMail, SubjectLinesAreRepliedToOnceAndNeverInjectHeaders) {
  // A request without a subject gets the fixed text, and an existing "Re:" is recognised in either
  // case and kept as written. In the last row CR and LF each become one blank, hence the two
  // blanks before "Bcc:".
  const struct {
    std::string headers;
    const char* subject_line;
  } cases[] = {
      {"From: a@example.org\n", "Subject: Re: your request\n"},
      {"From: a@example.org\nSubject: Re: help\n", "Subject: Re: help\n"},
      {"From: a@example.org\nSubject: RE: help\n", "Subject: RE: help\n"},
      // An encoded word may decode to a line break; it must not become a header.
      {"From: a@example.org\nSubject: =?utf-8?q?x=0D=0ABcc:_victim@example.org?=\n",
       "Subject: Re: x  Bcc: victim@example.org\n"},
  };
  for (const auto& c : cases) {
    const std::string headers = header_block(compose_reply(kAddresses, request(c.headers), "ok\n"));
    EXPECT_NE(headers.find(c.subject_line), std::string::npos) << headers;
    EXPECT_EQ(headers.find("\nBcc:"), std::string::npos) << headers;
  }
}

TEST(ReplyMail, DropsThreadingWhenTheRequestHasNoUsableMessageId) {
  for (const char* headers :
       {"From: a@example.org\n", "From: a@example.org\nMessage-ID: <a b@c>\n"}) {
    // The blank inside the second id makes it unfit to repeat, so it is treated like a missing
    // one.
    const std::string mail = compose_reply(kAddresses, request(headers), "ok\n");
    EXPECT_EQ(mail.find("In-Reply-To:"), std::string::npos) << mail;
  }
}

TEST(ReplyMail, BodyIsEncodedSoThatAnyMailPathCarriesIt) {
  // The lone E9 byte would start a three-byte sequence, but a line end follows and the line is not
  // quoted, so the repair gives up and the text is labelled Latin-1.
  const struct {
    std::string body;
    const char* charset;
  } cases[] = {
      {"plain ascii\n", "charset=us-ascii"},
      {"caf\xc3\xa9\n", "charset=utf-8"},
      {"caf\xe9\n", "charset=iso-8859-1"},
  };
  for (const auto& c : cases) {
    const std::string mail = compose_reply(kAddresses, request("From: a@example.org\n"), c.body);
    EXPECT_NE(mail.find(c.charset), std::string::npos) << mail;
    // Holds for the 8-bit bodies too, because the transfer encoding is chosen under a 7-bit
    // constraint.
    for (const char ch : mail) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << mail;
  }
  // A line holding only "." is sent as text: sendmail gets -i.
  const std::string mail = compose_reply(kAddresses, request("From: a@example.org\n"), "a\n.\nb\n");
  EXPECT_NE(mail.find("\n.\nb\n"), std::string::npos);
}

// quorimal reads a long command line in 255-byte pieces and quotes each as
// ">piece"; a character cut there must not turn the whole reply to Latin-1.
TEST(ReplyMail, ACharacterCutAtAPieceIsRepairedAndTheReplyStaysUtf8) {
  // Sized so that ">" and 254 letters leave room for just one more byte in a full piece of 256:
  // the first half of a two-byte character. The three-byte case uses 253 letters, because two of
  // its bytes fit before the cut.
  const std::string head(254, 'x');
  const std::string e_acute = "\xc3\xa9";
  const struct {
    const char* name;
    std::string in;
    // Empty when the text must not be taken for UTF-8. A repaired text has one U+FFFD for the cut
    // character, however many of its bytes were present, and loses the continuation bytes after
    // the next ">".
    std::optional<std::string> out;
  } cases[] = {
      {"cut inside a two-byte character",
       "Hello\n\n>" + head + "\xc3\n\n>\xa9t\ncaf" + e_acute + "\n",
       "Hello\n\n>" + head + "\xef\xbf\xbd\n\n>t\ncaf" + e_acute + "\n"},
      {"cut inside a three-byte character at the end", ">" + std::string(253, 'x') + "\xe2\x82",
       ">" + std::string(253, 'x') + "\xef\xbf\xbd"},
      {"valid text stays", "caf" + e_acute + "\n", "caf" + e_acute + "\n"},
      {"Latin-1 at a line end is not a cut", "caf\xe9\n", std::nullopt},
      {"a cut byte in a short line is not quorimal's", ">caf\xc3\n", std::nullopt},
      {"an unquoted line is not quorimal's", "y" + head + "\xc3\n", std::nullopt},
      {"a stray continuation byte",
       "a\xa9"
       "b\n",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_cut_utf8(c.in), c.out) << c.name;

  // The same cut through compose_reply: the charset shows that the repaired text was used and not
  // the Latin-1 fallback.
  const std::string mail =
      compose_reply(kAddresses, request("From: a@example.org\n"), ">" + head + "\xc3\n\n>\xa9t\n");
  EXPECT_NE(mail.find("charset=utf-8"), std::string::npos) << mail;
}

TEST(ReplyMail, ReplyFileLineEndsBecomeLocal) {
  // A CR is dropped only directly before an LF, so the one inside "lone\rcr" stays.
  EXPECT_EQ(reply_body_from_file("Hello\r\n\r\n> query\r\nlone\rcr\r\n"),
            "Hello\n\n> query\nlone\rcr\n");
}

TEST(SendmailArguments, KeepTheRecipientAfterTheEndOfOptions) {
  GatewayConfig config;
  config.sendmail_path = "/usr/sbin/sendmail";
  EXPECT_EQ(
      sendmail_arguments(config, "ann@example.org"),
      (std::vector<std::string>{"/usr/sbin/sendmail", "-i", "-f", "<>", "--", "ann@example.org"}));
  config.envelope_from = "owner@example.org";
  // Index 3 is the value after "-f", where "<>" stood while envelope_from was empty.
  EXPECT_EQ(sendmail_arguments(config, "ann@example.org")[3], "owner@example.org");
}

}  // namespace
}  // namespace quorimal::gateway
