// Adding an address to a list file and removing it.
#pragma once

#include <string_view>

#include "platform/directory.h"
#include "platform/text_writer.h"

namespace quorimal {

enum class Change { kSubscribe, kUnsubscribe };

// Subscribes `address` to, or unsubscribes it from, the list NAME.ml of
// `dir` and answers in the reply. A subscription puts the address on the first line;
// both remove every other line that matches it and every empty line. The
// list file is replaced in one step: it holds its complete old or its
// complete new content at every instant. Returns whether the change holds
// afterwards: the list holds the address (subscribe) or does not
// (unsubscribe); false when the list could not be updated.
bool update_membership(Directory& dir, TextWriter& reply, std::string_view list_name,
                       std::string_view address, Change change);

// Subscriptions need an address that mail can reach: one with an at sign.
// Answers the address message and returns false for one without.
bool check_sender_address(TextWriter& reply, std::string_view address);

// A subscription stores the address as a list line, which mail servers read
// as a list of recipients: besides the at sign, the address must be one
// mailbox and nothing else (is_one_mailbox). Answers the same address
// message and returns false for one that is not.
bool check_subscriber_address(TextWriter& reply, std::string_view address);

// DISCONNECT's per-list operation.
void unsubscribe_list(Directory& dir, TextWriter& reply, std::string_view list_name,
                      std::string_view address);

}  // namespace quorimal
