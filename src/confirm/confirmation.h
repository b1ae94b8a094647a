// Subscription by confirmation: SUBSCRIBE in confirmation mode records a
// pending subscription under a number in quorimal.con and mails the number;
// CONFIRM with that number completes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/text_writer.h"

namespace quorimal {

// A pending subscription as one line of quorimal.con holds it.
struct PendingSubscription {
  std::string list_name;
  std::string address;
  std::string time;
  std::string number;
};

// Takes the first four blank-separated fields of a confirmation file line
// (cut at its first CR or LF). Empty when the line has fewer than four
// fields, or a field longer than a field may be.
std::optional<PendingSubscription> parse_confirmation_line(std::string_view line);

// SUBSCRIBE in confirmation mode: records a pending subscription of
// `address` to the list and mails its number.
void start_confirmation(TextWriter& reply, std::string_view list_name, std::string_view address);
// CONFIRM: subscribes the address recorded under `number` to its list.
void confirm_subscription(TextWriter& reply, std::string_view number);

}  // namespace quorimal
