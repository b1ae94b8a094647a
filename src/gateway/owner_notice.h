// Notices to the list's owner (the `owner` setting): short mails of the
// gateway's own about what happened to the lists, never sent to a sender.
// Anything may go into one; the text is made plain ASCII on the way, so a
// stranger's bytes in it (an address, a subject) can neither add a header
// nor reach the owner's terminal as control characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "gateway/gateway_config.h"
#include "gateway/list_changes.h"

namespace quorimal::gateway {

// The notice as sendmail takes it: From: `from`, To: the owner, the
// Subject, Date:, Message-ID:, Auto-Submitted: auto-generated, X-Loop: with
// `from`, and the body as plain US-ASCII text. Every byte of `subject` and
// `body` outside printable ASCII (but the line feeds of the body) is
// written as \xHH (escape_for_log), a subject is cut to 200 bytes and a
// body line to 900.
std::string compose_owner_notice(std::string_view from, std::string_view owner,
                                 std::string_view subject, std::string_view body);

// A notice about a mail the owner is to judge (a held post): the header of
// compose_owner_notice, with Reply-To: `reply_to` when it is not empty (a
// plain address), and a multipart/mixed body: the text as there, then
// `mail` attached as message/rfc822, its bytes as they came, so the owner
// sees what would go out.
std::string compose_owner_notice_with_mail(std::string_view from, std::string_view owner,
                                           std::string_view subject, std::string_view body,
                                           std::string_view reply_to, std::string_view mail);

// Mails a notice to config.owner through config.sendmail_path, from `from`
// (a plain address: the gateway's own), with the replies' envelope sender.
// Without an owner set, sends nothing and returns true. False, with the
// reason, when sendmail does not take it.
bool send_owner_notice(const GatewayConfig& config, std::string_view from, std::string_view subject,
                       std::string_view body, Error* error);

// The notice of a request from `sender` that made `changes` (at least one):
// its subject and body.
struct NoticeText {
  std::string subject;
  std::string body;
};
NoticeText list_change_notice(std::string_view sender, const std::vector<ListChange>& changes);

}  // namespace quorimal::gateway
