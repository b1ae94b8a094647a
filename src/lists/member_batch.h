// Changing many members of one list at once, for the operator's commands:
// the same change as SUBSCRIBE or UNSUBSCRIBE makes for one address, made
// for every address given in one rewrite of the list. The list is streamed
// once through the directory's work file and replaced in one step, as
// update_membership replaces it; only the given addresses are held in
// memory. The caller holds the directory's lock (RunLock).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorimal {

enum class BatchChange {
  // Each address as SUBSCRIBE leaves it: on the first lines (in the order
  // given) as it is spelled now, every other line that matches it dropped.
  kSubscribe,
  // Each address as UNSUBSCRIBE leaves it: every line that matches it dropped.
  kUnsubscribe,
  // Only the addresses the list does not hold yet, on the first lines in the
  // order given; the members' lines stay as they are. Nothing is rewritten
  // when every address is a member already.
  kAddMissing,
};

struct BatchResult {
  // 0; ENOENT when there is no such list (no update creates one); EINVAL
  // when an address is unfit for the change or two given addresses are the
  // same under the match rule; else the errno of the step that failed. On
  // any error the list is as it was.
  int error = 0;
  // For each address given: a line of the old list matched it.
  std::vector<bool> was_member;
};

// Adds or removes `addresses` on the list NAME.ml (names matched without
// regard to case). Subscribing needs each address to be one mailbox
// (is_one_mailbox) no longer than kLongestMemberLine; unsubscribing, an at
// sign. Empty lines go, as in every update.
BatchResult update_members(std::string_view list_name, const std::vector<std::string>& addresses,
                           BatchChange change);

// Which of `addresses` the list NAME.ml holds, read without changing it.
BatchResult find_members(std::string_view list_name, const std::vector<std::string>& addresses);

// The number of members of the list NAME.ml: its lines that are not empty.
// Returns 0, ENOENT when there is no such list, or the errno of a failed read.
int count_members(std::string_view list_name, std::uint64_t& count);

}  // namespace quorimal
