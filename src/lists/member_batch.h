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

#include "common/error.h"
#include "platform/directory.h"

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

// Each of these fills `error` and returns false when it fails: the error's
// number is ENOENT when there is no such list (no update creates one),
// EINVAL when an address is unfit for the change or two given addresses
// are the same under the match rule, else the errno of the step that
// failed (EIO for a read). On any error the list is as it was.

// Adds or removes `addresses` on the list NAME.ml of `dir` (names matched
// without regard to case). Subscribing needs each address to be one
// mailbox (is_one_mailbox) no longer than kLongestMemberLine;
// unsubscribing, an at sign. Empty lines go, as in every update.
// `was_member` receives, for each address given, whether a line of the old
// list matched it.
bool update_members(Directory& dir, std::string_view list_name,
                    const std::vector<std::string>& addresses, BatchChange change,
                    std::vector<bool>& was_member, Error* error);

// Which of `addresses` the list NAME.ml holds, read without changing it.
bool find_members(Directory& dir, std::string_view list_name,
                  const std::vector<std::string>& addresses, std::vector<bool>& was_member,
                  Error* error);

// The number of members of the list NAME.ml: its lines that are not empty.
bool count_members(Directory& dir, std::string_view list_name, std::uint64_t& count, Error* error);

}  // namespace quorimal
