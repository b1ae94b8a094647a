/*
 * Checks parse_message on whole mails written as string literals, then looks at the
 * IncomingMessage it fills: the command text, the header lookups, the delivery report mark and the
 * bounds of the structure. The tests go through parsed(), which also demands that parsing
 * succeeds; only the garbage test calls parse_message itself, because there false is an allowed
 * answer. No state passes from one test to the next. Cases kept in tables carry a name or their
 * input, which a failed check prints.
 */
#include "gateway/incoming_message.h"

#include <gtest/gtest.h>

namespace quorimal::gateway {
namespace {

// A failed parse is recorded by EXPECT_TRUE and the message is returned all the same, so the
// caller's own checks still run. ASSERT_TRUE could not stand here, as it needs a function that
// returns void.
IncomingMessage parsed(const std::string& bytes) {
  IncomingMessage message;
  EXPECT_TRUE(parse_message(bytes, message));
  return message;
}

// The command text must come out the same however the mail client packed it.
TEST(IncomingMessage, DecodesTheCommandTextOfEveryCommonPacking) {
  // Line ends come through as sent, so the CRLF case keeps its \r. In quoted-printable, =20 is a
  // blank and a = at the end of a line joins it to the next, which gives "café-lovers". Latin-1
  // byte E9 becomes the two bytes C3 A9. In the alternative case the html part comes first and
  // must still lose to the later plain part; its =0A supplies the final newline, since the line
  // end before the boundary is not part of the text.
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", "From: a@example.org\nSubject: x\n\nsubscribe fans\nquery\n",
       "subscribe fans\nquery\n"},
      {"crlf", "From: a@example.org\r\nSubject: x\r\n\r\nsubscribe fans\r\nquery\r\n",
       "subscribe fans\r\nquery\r\n"},
      {"quoted-printable",
       "From: a@example.org\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
       "Content-Transfer-Encoding: quoted-printable\n\nsubscribe=20fans\nfaq caf=C3=A9=\n-lovers\n",
       "subscribe fans\nfaq caf\xc3\xa9-lovers\n"},
      {"base64",
       "From: a@example.org\nMIME-Version: 1.0\nContent-Type: "
       "text/plain\nContent-Transfer-Encoding: base64\n\n"
       "c3Vic2NyaWJlIGZhbnMKcXVlcnkK\n",
       "subscribe fans\nquery\n"},
      {"latin-1 to utf-8",
       "From: a@example.org\nMIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\n"
       "Content-Transfer-Encoding: 8bit\n\nfaq caf\xe9\n",
       "faq caf\xc3\xa9\n"},
      {"multipart/alternative takes the text part, not the html",
       "From: a@example.org\nMIME-Version: 1.0\nContent-Type: multipart/alternative; "
       "boundary=\"b1\"\n\n"
       "--b1\nContent-Type: text/html\n\n<p>subscribe html</p>\n"
       "--b1\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\nsubscribe "
       "fans=0A\n"
       "--b1--\n",
       "subscribe fans\n"},
      {"multipart/mixed skips a text attachment and forwarded mail",
       "From: a@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b2\n\n"
       "--b2\nContent-Type: message/rfc822\n\nFrom: x@example.org\n\nunsubscribe fans\n"
       "--b2\nContent-Type: text/plain\nContent-Disposition: attachment; "
       "filename=a.txt\n\ndisconnect\n"
       "--b2\nContent-Type: text/plain\n\nquery\n--b2--\n",
       "query"},  // the line end before a boundary belongs to the boundary
      {"no text part at all",
       "From: a@example.org\nMIME-Version: 1.0\nContent-Type: "
       "image/png\nContent-Transfer-Encoding: base64\n\n"
       "iVBORw0KGgo=\n",
       ""},
      {"mbox postmark from local delivery",
       "From a@example.org  Mon Jan  1 00:00:00 2024\nReturn-Path: <a@example.org>\nFrom: "
       "a@example.org\n\nquery\n",
       "query\n"},
  };
  for (const auto& c : cases) {
    const IncomingMessage message = parsed(c.bytes);
    EXPECT_EQ(message.command_text, c.text) << c.name;
  }
}

TEST(IncomingMessage, KeepsTheHeadersTheGatewayDecidesOn) {
  // The two Auto-Submitted fields differ in letter case and are asked for in a third spelling, so
  // only a lookup that ignores case finds both. References is folded over two lines and has to be
  // unfolded before its ids are split. The mbox line at the top must not hide the Return-Path
  // after it.
  const IncomingMessage message = parsed(
      "From a@example.org  Mon Jan  1 00:00:00 2024\n"
      "Return-Path: <bounce@example.org>\n"
      "From: Ann <a@example.org>\n"
      "Subject: =?iso-8859-1?q?Caf=E9?= list\n"
      "Message-ID: <id-2@example.org>\n"
      "References: <id-0@example.org>\n <id-1@example.org>\n"
      "Auto-Submitted: no\n"
      "auto-submitted: auto-replied\n"
      "\n"
      "query\n");
  EXPECT_EQ(header_value(message, "return-path"), "<bounce@example.org>");
  EXPECT_EQ(header_values(message, "AUTO-SUBMITTED"),
            (std::vector<std::string>{"no", "auto-replied"}));
  // The encoded word =E9 in iso-8859-1 must arrive as UTF-8, C3 A9.
  EXPECT_EQ(message.subject, "Caf\xc3\xa9 list");
  EXPECT_EQ(message.message_id, "id-2@example.org");
  // The ids lose their angle brackets and keep the order of the header, oldest first.
  EXPECT_EQ(message.references, (std::vector<std::string>{"id-0@example.org", "id-1@example.org"}));
  EXPECT_FALSE(message.has_delivery_status);
}

TEST(IncomingMessage, RecognisesADeliveryReport) {
  // Either sign would set the mark in walk_parts: the multipart/report around the parts, or the
  // message/delivery-status part inside it.
  const IncomingMessage message = parsed(
      "From: someone@example.org\nMIME-Version: 1.0\n"
      "Content-Type: multipart/report; report-type=delivery-status; boundary=r\n\n"
      "--r\nContent-Type: text/plain\n\nYour mail could not be delivered.\n"
      "--r\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; example.org\n--r--\n");
  EXPECT_TRUE(message.has_delivery_status);
  // The type is that of the outermost part, not of the text part whose text is taken.
  EXPECT_EQ(message.mime_type, "multipart/report");
}

TEST(IncomingMessage, ANulByteDoesNotCutOffTheCommandsAfterIt) {
  // The two headers take the two ways through text_of: without a charset the body is written
  // straight to memory, with iso-8859-1 it passes the conversion filter. The NUL must survive
  // both.
  for (const std::string& headers :
       {std::string("From: a@example.org\n"),
        std::string("From: a@example.org\nContent-Type: text/plain; charset=iso-8859-1\n")}) {
    // The length 22 is given because a string made from the bare literal would end at the NUL,
    // after 14 bytes. It counts "subscribe fans" (14), the NUL, a newline, "query" (5) and the
    // last newline, and has to change with the text.
    const IncomingMessage message =
        parsed(headers + "\n" + std::string("subscribe fans\0\nquery\n", 22));
    EXPECT_EQ(message.command_text, std::string("subscribe fans\0\nquery\n", 22)) << headers;
  }
}

// However deep or wide a structure is, only a bounded part of it is walked,
// and a message that goes beyond is marked rather than half read.
TEST(IncomingMessage, AStructureBeyondTheBoundsIsMarked) {
  // Builds `depth` multiparts, one inside the other, around a single text part. The outermost is
  // at depth 0 in walk_parts, so the text part is at depth `depth`: 32 is still walked, 33 is
  // marked. The boundaries are numbered so that no level ends another. None is closed, so the
  // newline after "query" stays part of the text.
  const auto nested = [](int depth, const char* type) {
    std::string text = "From: a@example.org\nMIME-Version: 1.0\n";
    for (int i = 0; i < depth; ++i) {
      text += std::string("Content-Type: ") + type + "; boundary=b" + std::to_string(i) +
              "\n\n--b" + std::to_string(i) + "\n";
    }
    return text + "Content-Type: text/plain\n\nquery\n";
  };
  std::string wide =
      "From: a@example.org\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=w\n\n";
  // With the Content-Type of the multipart itself this makes 1002 such lines, so the count taken
  // before parsing marks the message, not the walk.
  for (int i = 0; i < kMaxMimeParts + 1; ++i) wide += "--w\nContent-Type: text/plain\n\nquery\n";
  const struct {
    const char* name;
    std::string bytes;
    bool too_complex;
  } cases[] = {
      {"within the depth", nested(kMaxMimeDepth, "multipart/mixed"), false},
      {"a report nested too deep", nested(kMaxMimeDepth + 8, "multipart/report"), true},
      {"commands nested too deep", nested(kMaxMimeDepth + 1, "multipart/mixed"), true},
      {"too many parts", wide + "--w--\n", true},
  };
  for (const auto& c : cases) {
    const IncomingMessage message = parsed(c.bytes);
    EXPECT_EQ(message.too_complex, c.too_complex) << c.name;
    // The text is compared only for a message walked to its end; a marked one promises nothing
    // about command_text.
    if (!c.too_complex) {
      EXPECT_EQ(message.command_text, "query\n") << c.name;
    }
  }
}

TEST(IncomingMessage, SurvivesGarbage) {
  // The second input is given its length, 8, because it starts with a NUL and would otherwise be
  // an empty string like the first.
  const std::string inputs[] = {
      "",
      std::string("\0\0\0\xff\xfe\n\n\0", 8),
      "no header at all, just text\n",
      std::string(200000, 'x'),
      "Content-Type: multipart/mixed; boundary=\"\"\n\n--\n--\n",
      // A part that reuses its parent's boundary.
      std::string("From: a@example.org\nContent-Type: multipart/mixed; boundary=x\n\n--x\n") +
          "Content-Type: multipart/mixed; boundary=x\n\n--x\n",
  };
  for (const std::string& input : inputs) {
    IncomingMessage message;
    parse_message(input, message);  // must return, whatever it makes of it
  }
  // Deeply nested multiparts must not exhaust the stack.
  std::string nested = "From: a@example.org\nMIME-Version: 1.0\n";
  for (int i = 0; i < 2000; ++i) {
    nested += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
              std::to_string(i) + "\n";
  }
  nested += "Content-Type: text/plain\n\nquery\n";
  IncomingMessage message;
  parse_message(nested, message);
  SUCCEED();
}

}  // namespace
}  // namespace quorimal::gateway
