/*
 * Checks the composed notices as whole strings, without sending mail: the escaping of foreign
 * bytes, the choice of boundary around an attached mail, and the wording for list changes. The
 * first two tests split the mail at its first blank line to look at the headers apart from the
 * body.
 */
#include "gateway/owner_notice.h"

#include <gtest/gtest.h>

namespace quorimal::gateway {
namespace {

// A stranger's bytes in a notice add no header and reach the owner as
// plain ASCII.
TEST(OwnerNotice, IsPlainAsciiWhateverItCarries) {
  const std::string mail =
      compose_owner_notice("lists-request@example.org", "owner@example.org",
                           "List changes: FANS\nBcc: victim@example.org",
                           "eve@example.org\r\nsubscribed \x1b[2J caf\xc3\xa9\n");
  // The + 1 keeps the line feed of the last field, so every expected field can be matched with its
  // line end.
  const std::string headers = mail.substr(0, mail.find("\n\n") + 1);
  EXPECT_NE(headers.find("To: owner@example.org\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Subject: List changes: FANS\\x0aBcc: victim@example.org\n"),
            std::string::npos)
      << headers;
  // The line feed in the subject has become the four characters \x0a, so Bcc stays inside the
  // Subject line and starts no field.
  EXPECT_EQ(headers.find("\nBcc:"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Auto-Submitted: auto-generated\n"), std::string::npos) << headers;
  // Line feeds survive as line ends, while the carriage return, the escape byte and both bytes of
  // the accented letter are each written out as \xHH.
  EXPECT_EQ(mail.substr(mail.find("\n\n") + 2),
            "eve@example.org\\x0d\nsubscribed \\x1b[2J caf\\xc3\\xa9\n");
}

// A held post goes attached as it came, whatever it holds: even the
// boundary the notice would first pick, and 8-bit bytes; the text before it
// stays plain ASCII.
TEST(OwnerNotice, CarriesTheMailItIsAboutAsItCame) {
  // The body holds the name numbered 0 on purpose, so the search has to move on to number 1.
  const std::string post =
      "From: zed@example.net\nSubject: caf\xc3\xa9\n\n--=_quorimal_notice_0--\nbody\n";
  const std::string mail = compose_owner_notice_with_mail(
      "lists-request@example.org", "owner@example.org", "Held for FANS: caf\xc3\xa9",
      "Why: zed@example.net is not a member\n", "lists-request+approve-0a@example.org", post);
  const std::string headers = mail.substr(0, mail.find("\n\n") + 1);
  EXPECT_NE(headers.find("\nReply-To: lists-request+approve-0a@example.org\n"), std::string::npos)
      << headers;
  EXPECT_NE(headers.find("\nSubject: Held for FANS: caf\\xc3\\xa9\n"), std::string::npos)
      << headers;
  const std::string marker = "boundary=\"";
  const std::size_t at = headers.find(marker);
  ASSERT_NE(at, std::string::npos) << headers;
  const std::string boundary = headers.substr(
      at + marker.size(), headers.find('"', at + marker.size()) - at - marker.size());
  EXPECT_EQ(boundary, "=_quorimal_notice_1");
  // The post already ends in a line feed, so none is added; the one before the closing boundary
  // belongs to the boundary.
  EXPECT_NE(mail.find("Content-Type: message/rfc822\nContent-Transfer-Encoding: 8bit\n"
                      "Content-Disposition: attachment\n\n" +
                      post + "\n--" + boundary + "--\n"),
            std::string::npos)
      << mail;
}

TEST(OwnerNotice, NamesWhoChangedWhichLists) {
  // "fans" and "Fans" must count as one list in the subject, placed by its first mention, while
  // the body keeps one line per change in the given order.
  const NoticeText notice = list_change_notice(
      "ann@example.org", {{ListChange::Kind::kSubscribed, "ann@example.org", "fans"},
                          {ListChange::Kind::kDisconnected, "ann@example.org", "BIRDS"},
                          {ListChange::Kind::kUnsubscribed, "bob@example.org", "Fans"}});
  EXPECT_EQ(notice.subject, "List changes: FANS, BIRDS");
  EXPECT_EQ(notice.body,
            "A request mail from ann@example.org changed the lists:\n\n"
            "ann@example.org subscribed to FANS\n"
            "ann@example.org disconnected from BIRDS\n"
            "bob@example.org unsubscribed from FANS\n");
}

}  // namespace
}  // namespace quorimal::gateway
