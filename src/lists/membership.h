// Adding the sender to a list file and removing it.
#pragma once

#include <string>

namespace quorimal {

struct RunState;

// Subscribes (unsubscribe false) or unsubscribes the run's sender address to
// or from the list NAME.ml and answers in the reply. A subscription puts the
// address on the first line; both remove every other line that matches it
// and every empty line. The list file is replaced in one step: it holds its
// complete old or its complete new content at every instant.
void update_membership(RunState& run, const std::string& list_name, bool unsubscribe);

// Subscriptions need an address that mail can reach: one with an at sign.
// Answers the address message and returns false for one without.
bool check_sender_address(RunState& run);

// DISCONNECT's per-list operation.
void unsubscribe_list(RunState& run, const std::string& list_name);

}  // namespace quorimal
