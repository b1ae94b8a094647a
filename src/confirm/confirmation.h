// Subscription by confirmation: SUBSCRIBE in confirmation mode records a
// pending subscription under a number in quorimal.con and mails the number;
// CONFIRM with that number completes it.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/directory.h"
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

// SUBSCRIBE in confirmation mode, at time `now`: records a pending
// subscription of `address` to the list in the confirmation file of `dir`
// and mails its number.
void start_confirmation(Directory& dir, TextWriter& reply, std::string_view list_name,
                        std::string_view address, std::time_t now);
// CONFIRM: subscribes the address recorded under `number` to its list.
void confirm_subscription(Directory& dir, TextWriter& reply, std::string_view number);

// A number of secure mode confirms for this long after it was issued.
inline constexpr std::time_t kSecureNumberLifetime = 7 * 24 * 60 * 60;
// Within this long of a number, SUBSCRIBE to the same list for the same
// address shows that number again instead of recording another.
inline constexpr std::time_t kSecureRepeatWindow = 24 * 60 * 60;

// SUBSCRIBE in secure mode, at time `now`: as start_confirmation, but only
// for a list that exists, with a number of sixteen hex digits keyed by the
// directory's secret key (confirmation_key.h), and at most one record a day
// for one list and address (a number that has confirmed is not shown again).
void start_secure_confirmation(Directory& dir, TextWriter& reply, std::string_view list_name,
                               std::string_view address, std::time_t now);
class ConfirmationKey;

// Whether a record of quorimal.con holds a number of secure mode that can
// still confirm at `now`: the keyed number of its own text under `key`, at
// most `lifetime` seconds old and not dated more than a day ahead of `now`.
// Whether the number has confirmed already is QUORIMAL.USE's to tell
// (used_numbers.h).
bool secure_record_can_confirm(const ConfirmationKey& key, const PendingSubscription& entry,
                               std::time_t now, std::time_t lifetime);

// CONFIRM in secure mode, at time `now`: as confirm_subscription, but a
// record counts only when its number is the keyed number of its text, it is
// no older than `lifetime` seconds (kSecureNumberLifetime unless the
// operator set another) nor more than a day ahead of `now`, and its number
// has not confirmed before (used_numbers.h); the use is recorded once the
// address is subscribed.
void confirm_secure_subscription(Directory& dir, TextWriter& reply, std::string_view number,
                                 std::time_t now, std::time_t lifetime);

}  // namespace quorimal
