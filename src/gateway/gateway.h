// One delivery, from the incoming mail to the reply handed to sendmail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/gateway_config.h"
#include "gateway/outcome.h"

namespace quorimal::gateway {

// What the mail server tells about the delivery through its environment.
struct Envelope {
  std::optional<std::string> sender;  // SENDER; an empty value is the null path
  std::string recipient;              // RECIPIENT, the address the request went to
};

// Messages larger than this are refused unread; a request is a few lines.
inline constexpr std::size_t kMaxMessageSize = 16 * 1024 * 1024;

// Answers one message. Changes the current directory to the list directory.
// Never throws; every way it can end is in the returned outcome.
Outcome deliver(const GatewayConfig& config, const Envelope& envelope,
                std::string_view message_bytes);

}  // namespace quorimal::gateway
