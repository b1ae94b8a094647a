/*
 * Thin wrappers that turn the results of the list and key code into the plain error numbers,
 * states and 64-bit MACs the bounce mode works with.
 */
#include "gateway/bounce_lists.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "confirm/keyed_hash.h"
#include "lists/member_batch.h"

namespace quorimal::gateway {

int find_list_members(std::string_view list, const std::vector<std::string>& addresses,
                      std::vector<bool>& members) {
  BatchResult result = find_members(list, addresses);
  members = std::move(result.was_member);
  return result.error;
}

DirectoryKey::State DirectoryKey::load(bool create) {
  key_ = load_confirmation_key(create ? KeyUse::kReadOrCreate : KeyUse::kRead);
  if (key_) return State::kReady;
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as present and gives kUnusable. With
  // create set, kMissing is never returned.
  if (!create && ::lstat(kConfirmationKeyFile, &st) != 0 && errno == ENOENT) return State::kMissing;
  return State::kUnusable;
}

std::uint64_t DirectoryKey::mac(std::string_view text) const {
  return keyed_confirmation_hash(key_->bytes(), text);
}

bool same_mac(std::uint64_t a, std::uint64_t b) {
  // Both values are copied in the same byte order, so the comparison holds on any machine.
  const std::string x(reinterpret_cast<const char*>(&a), sizeof a);
  const std::string y(reinterpret_cast<const char*>(&b), sizeof b);
  return equal_in_constant_time(x, y);
}

}  // namespace quorimal::gateway
