// The owner's answer to a hold notice, by mail to the request address: a
// line "approve TOKEN" or "discard TOKEN" of the owner's own text, a Subject
// that keeps the notice's "(approve TOKEN)" (a plain reply), or mail to the
// request address's +approve-TOKEN or +discard-TOKEN (the notice's
// Reply-To: with address_commands). The token is the authority, not the
// sender: it was mailed only to the owner, and a MAC under the list
// directory's key, it cannot be made without the key.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "gateway/address_command.h"
#include "gateway/gateway_config.h"
#include "gateway/incoming_message.h"
#include "gateway/outcome.h"

namespace quorimal::gateway {

struct ModerationCommand {
  bool approve = false;  // else discard
  std::string token;     // as written, 32 hex digits
};

// The decisions a request carries, in order, at most `max_commands`; empty
// when it is no answer to a hold notice (and goes to quorimal as before).
std::vector<ModerationCommand> moderation_commands(const std::optional<AddressCommand>& by_address,
                                                   const IncomingMessage& message,
                                                   int max_commands);

// Carries out the decisions (in the list directory) and answers `sender`
// (a plain address) from `own_address`, within the daily cap of replies.
// 75 when a post could not be handed to sendmail, so that the mail server
// brings the answer again.
Outcome moderate_by_mail(const GatewayConfig& config,
                         const std::vector<ModerationCommand>& commands, const std::string& sender,
                         const std::string& own_address, const IncomingMessage& message,
                         std::time_t now);

}  // namespace quorimal::gateway
