// What a delivery report says: which recipients failed for good. A report
// is a stranger's mail like any other, and anyone can write one naming any
// address, so what is read here only ever marks a member (bounce_state.h);
// it never removes one.
//
// The standard form is a multipart/report holding a message/delivery-status
// part (RFC 3464): one block of fields per recipient, with Final-Recipient,
// Action and Status. A recipient counts as failed when its Action is
// "failed", or when it has no Action and its Status is 5.x.x; a Status of
// 4.x.x or an Action of "delayed" (or "delivered", "relayed", "expanded")
// counts for nothing. When the report names an Original-Recipient beside
// the Final-Recipient (the address the list sent to, before forwarding),
// both are taken.
//
// Mail servers that write no such part are read from their text: an
// X-Failed-Recipients header, and below the sentence with which the common
// servers (qmail, sendmail, Exim, Postfix, Exchange) introduce their list
// of permanent failures, the address that begins each line, up to the copy
// of the returned message. A text that says it is only a warning or a delay
// counts for nothing. So does the text of a report whose delivery-status
// part names recipients: that part is the report.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorimal::gateway {

// The most failed recipients taken from one report; a report that names
// more is cut, since no bounce of a list post names more than a handful.
inline constexpr std::size_t kMaxBounceRecipients = 100;

struct BounceReport {
  // The mail holds a delivery-status part, or a text one of the known
  // servers writes; false for anything else (spam to the bounce address, an
  // automatic reply).
  bool recognised = false;
  // Recipients that failed for good: plain addresses (is_safe_address),
  // each once whatever its letter case, in the order found.
  std::vector<std::string> failed;
  // Recipients named as delayed or failed for the time being (4.x.x).
  std::size_t temporary = 0;
  // Recipients a delivery status named at all, whatever became of them.
  std::size_t named = 0;
};

// Reads a report as a mail server pipes it (an mbox "From " line at the top
// is skipped). Never fails: a mail that is none gives an empty report.
BounceReport read_bounce_report(std::string_view bytes);

// The fields of a message/delivery-status body, for a caller that has it
// alone: the same rules as above, added to `report`.
void read_delivery_status(std::string_view text, BounceReport& report);

// The failures a report's text lists, as above, added to `report`.
void read_bounce_text(std::string_view text, std::string_view subject, BounceReport& report);

}  // namespace quorimal::gateway
