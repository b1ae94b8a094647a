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
  const std::string headers = mail.substr(0, mail.find("\n\n") + 1);
  EXPECT_NE(headers.find("To: owner@example.org\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Subject: List changes: FANS\\x0aBcc: victim@example.org\n"),
            std::string::npos)
      << headers;
  EXPECT_EQ(headers.find("\nBcc:"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Auto-Submitted: auto-generated\n"), std::string::npos) << headers;
  EXPECT_EQ(mail.substr(mail.find("\n\n") + 2),
            "eve@example.org\\x0d\nsubscribed \\x1b[2J caf\\xc3\\xa9\n");
}

TEST(OwnerNotice, NamesWhoChangedWhichLists) {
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
