// The reply mail: quorimal's FUNCTION.REP as the body of an answer to the
// request, marked as an automatic reply (RFC 3834) and threaded to the
// request, and its hand-over to the system's sendmail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "gateway/gateway_config.h"
#include "gateway/incoming_message.h"

namespace quorimal::gateway {

struct ReplyAddresses {
  std::string from;  // the gateway's address, checked with is_safe_address
  std::string to;    // the requester, checked with is_safe_address
  // Where a reply to the reply should go, when not to `from`; checked with
  // is_safe_address. Empty: no Reply-To:.
  std::string reply_to;
};

// The reply text from the reply file: CR LF made the local line end.
std::string reply_body_from_file(std::string_view file_content);

// The text as UTF-8 when it is UTF-8 but for the characters quorimal cut in
// two where it read a long command line in 255-byte pieces: the first bytes
// end a quoted piece of full length (">" and 255 bytes) and become U+FFFD;
// the rest, which starts the next quoted piece, is dropped. Nothing when
// the text is not UTF-8 otherwise (an operator's Latin-1 text, say).
std::optional<std::string> repair_cut_utf8(std::string_view text);

// A complete RFC 5322 message with LF line ends, as sendmail takes it:
// From:, To:, Reply-To: when one is given, Subject: "Re: " and the
// request's subject, Date:, Message-ID:, In-Reply-To: and References: when
// the request had a Message-ID:, Auto-Submitted: auto-replied, X-Loop: with
// the gateway's address, and the body as text/plain in a transfer encoding
// that survives any mail path.
std::string compose_reply(const ReplyAddresses& addresses, const IncomingMessage& request,
                          std::string_view body);

// The argv for sendmail: -i (a line holding only "." is text, not the end),
// -f and the envelope sender ("<>" for the null sender), "--" so that
// nothing after it is read as an option, and the recipient.
std::vector<std::string> sendmail_arguments(const GatewayConfig& config,
                                            const std::string& recipient);

// Hands the message to sendmail for `recipient`. False, with the reason,
// when sendmail cannot be started, does not read the whole message, or
// ends with a status other than 0.
bool send_mail(const GatewayConfig& config, const std::string& recipient,
               const std::string& message, Error* error);

}  // namespace quorimal::gateway
