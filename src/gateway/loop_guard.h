// Decides which mail must never be answered: bounces, auto-replies, list
// traffic and mail from other mail software (RFC 3834 and common practice).
// An answer to any of these could start a mail loop or spam a third party.
#pragma once

#include <optional>
#include <string>

#include "gateway/incoming_message.h"
#include "gateway/sender.h"

namespace quorimal::gateway {

// The header every reply carries so that a reply that comes back (through
// a forwarder or another gateway) is recognised as our own.
inline constexpr const char* kLoopHeader = "X-Loop";

// Why the message must get no reply, or nothing when it may be answered.
// `own_address` is the gateway's reply From: address (may be empty).
std::optional<std::string> reason_not_to_reply(const IncomingMessage& message,
                                               const SenderChoice& sender,
                                               const std::string& own_address);

}  // namespace quorimal::gateway
