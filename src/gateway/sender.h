// Whom a reply goes to. The envelope sender is preferred: it is where the
// mail server itself would send a bounce, and the mail server has already
// checked it. Without one, the header fields stand in for it.
#pragma once

#include <optional>
#include <string>

#include "gateway/incoming_message.h"

namespace quorimal::gateway {

struct SenderChoice {
  enum class Kind {
    kAddress,   // reply to `address`
    kNullPath,  // the envelope sender is "<>": a bounce or an auto-reply
    kNone,      // the message names no sender at all
  };
  Kind kind = Kind::kNone;
  std::string address;  // bare address, not yet checked with is_safe_address
  std::string source;   // where it came from: "envelope", "Return-Path", "Reply-To", "From"
};

// `envelope_sender` is the mail server's SENDER variable when it is set
// (an empty value is the null path). Otherwise Return-Path:, then Reply-To:,
// then From:.
SenderChoice choose_sender(const std::optional<std::string>& envelope_sender,
                           const IncomingMessage& message);

}  // namespace quorimal::gateway
