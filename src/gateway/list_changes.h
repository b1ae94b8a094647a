// What a request did to the lists, read back from quorimal's reply: its
// answers are fixed texts ("List FANS:  Subscribed.", "Found subscription
// for list FANS, at address ann@example.org.", "Disconnecting you from all
// lists."), and only they change a list. A command line the reply quotes
// starts with ">", so nothing a sender typed reads as an answer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorimal::gateway {

struct ListChange {
  enum class Kind { kSubscribed, kUnsubscribed, kDisconnected };
  Kind kind = Kind::kSubscribed;
  std::string address;  // the member, as quorimal acted for it
  std::string list;     // as the command named it
};

// The changes, in the order of the reply (CR LF or LF lines). `sender` is
// the address the request acts for until an ADDRESS command changes it; a
// confirmed number subscribes the address its record names. At most
// `limit` changes are kept.
std::vector<ListChange> list_changes(std::string_view reply, std::string_view sender,
                                     std::size_t limit = 1000);

}  // namespace quorimal::gateway
