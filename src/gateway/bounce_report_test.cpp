#include "gateway/bounce_report.h"

#include <gtest/gtest.h>

namespace quorimal::gateway {
namespace {

// The fields of a delivery status as servers write them, right and wrong:
// which recipients failed for good.
TEST(BounceReport, DeliveryStatusFieldsDecideWhoFailed) {
  const struct {
    const char* fields;
    std::vector<std::string> failed;
    std::size_t temporary;
  } cases[] = {
      {"Reporting-MTA: dns; mx\n\nFinal-Recipient: rfc822; ann@example.org\nAction: failed\n"
       "Status: 5.1.1\n",
       {"ann@example.org"},
       0},
      // Folded fields, CR LF, the address in brackets, and an Original-Recipient.
      {"Final-Recipient: RFC822;\r\n <ann@example.org>\r\nOriginal-Recipient: rfc822;"
       "ann@list.example.org\r\nACTION: Failed (bad mailbox)\r\nStatus: 5.1.1\r\n",
       {"ann@example.org", "ann@list.example.org"},
       0},
      // "failure" and a bare SMTP code, as an old server wrote them.
      {"Final-Recipient: rfc822;ann@example.org\nAction: failure\nStatus: 553 Too big\n",
       {"ann@example.org"},
       0},
      {"Final-Recipient: rfc822; ann@example.org\nStatus: 5.2.2\n", {"ann@example.org"}, 0},
      {"Final-Recipient: rfc822; ann@example.org\nAction: failed\nStatus: 4.2.2\n", {}, 1},
      {"Final-Recipient: rfc822; ann@example.org\nAction: delayed\nStatus: 4.4.1\n", {}, 1},
      {"Final-Recipient: rfc822; ann@example.org\nAction: delivered\nStatus: 2.0.0\n", {}, 0},
      // Several recipients; one twice in another case; one that is no address.
      {"Final-Recipient: rfc822; ann@example.org\nAction: failed\nStatus: 5.1.1\n\n"
       "Final-Recipient: rfc822; bob@example.org\nAction: delayed\nStatus: 4.0.0\n \n"
       "Final-Recipient: rfc822; ANN@example.org\nAction: failed\nStatus: 5.0.0\n\n"
       "Final-Recipient: x400; c=US;a= ;p=IKON\nAction: failed\nStatus: 5.0.0\n",
       {"ann@example.org"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    BounceReport report;
    read_delivery_status(c.fields, report);
    EXPECT_EQ(report.failed, c.failed);
    EXPECT_EQ(report.temporary, c.temporary);
  }
}

// The text of reports without a delivery-status part: the addresses listed
// below the opening of the common servers, nothing from the returned
// message or a transcript, and nothing from a warning.
TEST(BounceReport, TheTextOfOldServersNamesWhoFailed) {
  const struct {
    const char* text;
    const char* subject;
    std::vector<std::string> failed;
  } cases[] = {
      {"This message was created automatically by mail delivery software.\n\n"
       "A message that you sent could not be delivered to one or more of its\n"
       "recipients. This is a permanent error. The following address(es) failed:\n\n"
       "  ann@example.org\n    SMTP error from remote mail server after RCPT "
       "TO:<ann@example.org>:\n"
       "    550 5.1.1 User unknown\n\n------ This is a copy of the message, including all the "
       "headers. ------\nTo: bob@example.org\n",
       "Mail delivery failed: returning message to sender",
       {"ann@example.org"}},
      {"   ----- The following addresses had permanent fatal errors -----\n<ann@example.org>\n"
       "    (reason: 550 5.1.1 <ann@example.org>... User unknown)\n\n"
       "   ----- Transcript of session follows -----\n... while talking to mx:\n"
       ">>> RCPT To:<bob@example.org>\n",
       "Returned mail: see transcript for details",
       {"ann@example.org"}},
      {"Delivery has failed to these recipients or groups:\n\nann@example.org (ann@example.org)\n"
       "The e-mail address you entered couldn't be found.\n",
       "Undeliverable: hello",
       {"ann@example.org"}},
      {"This is the mail system at host mx.\n\n# THIS IS A WARNING ONLY.  YOU DO NOT NEED TO "
       "RESEND YOUR MESSAGE. #\n\nYour message could not be delivered for more than 4 hour(s).\n\n"
       "<ann@example.org>: connect to mx: Connection timed out\n",
       "Delayed Mail (still being retried)",
       {}},
      {"Hello, please add me to the list. My address is ann@example.org.\n", "hello", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    BounceReport report;
    read_bounce_text(c.text, c.subject, report);
    EXPECT_EQ(report.failed, c.failed);
  }
}

// A report whose delivery-status part names nobody (a server that wrote
// only the fields of the message) is read from its text instead.
TEST(BounceReport, AnEmptyDeliveryStatusLeavesTheText) {
  const BounceReport report = read_bounce_report(
      "From: MAILER-DAEMON@mx.example.net\nSubject: failure\nMIME-Version: 1.0\n"
      "Content-Type: multipart/report; report-type=delivery-status; boundary=B\n\n"
      "--B\nContent-Type: text/plain\n\nA message could not be delivered to:\nann@example.org\n\n"
      "--B\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; mx.example.net\n\n"
      "--B--\n");
  EXPECT_TRUE(report.recognised);
  EXPECT_EQ(report.failed, std::vector<std::string>{"ann@example.org"});
}

}  // namespace
}  // namespace quorimal::gateway
