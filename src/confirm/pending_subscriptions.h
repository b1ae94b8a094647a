// The subscriptions that wait for their confirmation, for the operator: the
// addresses that asked for a list, were given a number that can still
// confirm, and are not members yet.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "confirm/confirmation.h"
#include "platform/directory.h"

namespace quorimal {

// How CONFIRM judges a number: in secure mode only a number that is the
// keyed number of its record and has not confirmed before confirms, for
// `lifetime` seconds after its time (secure_record_can_confirm); otherwise
// every recorded number does, for ever.
struct ConfirmationRules {
  bool secure = false;
  std::time_t lifetime = kSecureNumberLifetime;
  std::time_t now = 0;
};

struct WaitingSubscription {
  std::string list_name;  // as recorded, in capitals
  std::string address;    // as spelled in the newest record
  long long issued = 0;   // the time of the newest record that can confirm
};

// Reads quorimal.con of `dir` and gives, for every list and address
// (matched without regard to case), the newest record whose number can still confirm under
// `rules`, when the list exists, the address is one mailbox (a confirmation
// would subscribe it) and the list does not hold it yet. Only the list
// `only_list` when that is not empty. Sorted by list, then address.
// False, with `error` filled, when a file could not be read.
bool find_waiting_subscriptions(Directory& dir, const ConfirmationRules& rules,
                                std::string_view only_list,
                                std::vector<WaitingSubscription>& waiting, Error* error);

}  // namespace quorimal
