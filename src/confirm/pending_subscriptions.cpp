/*
 * Works out who still has an unanswered confirmation, in two passes. The first reads the
 * confirmation file line by line and keeps the newest usable record for each list and address; in
 * secure mode the key and the used numbers decide which records count. The second asks
 * find_members about each list and passes on the addresses that are not members. A missing
 * confirmation file counts as success with nobody waiting.
 */
#include "confirm/pending_subscriptions.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "common/ascii.h"
#include "common/mailbox.h"
#include "confirm/confirmation_key.h"
#include "confirm/used_numbers.h"
#include "lists/member_batch.h"
#include "platform/text_reader.h"

namespace quorimal {

namespace {

constexpr const char* kConfirmationFile = "quorimal.con";
constexpr std::size_t kMaxConfirmationText = 1023;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold_ascii(c);
  return out;
}

std::optional<long long> issued_time(const std::string& field) {
  long long issued = 0;
  const char* end = field.data() + field.size();
  auto [stop, error] = std::from_chars(field.data(), end, issued);
  // The whole field must be a number in range: an empty field, "12x" or a value too big for long
  // long gives no time.
  if (error != std::errc() || stop != end) return std::nullopt;
  return issued;
}

}  // namespace

bool find_waiting_subscriptions(Directory& dir, const ConfirmationRules& rules,
                                std::string_view only_list,
                                std::vector<WaitingSubscription>& waiting, Error* error) {
  waiting.clear();
  auto file_error = [&](const char* what, int number) {
    return set_error(error, number,
                     std::string(what) + " " + kConfirmationFile + ": " + std::strerror(number));
  };
  auto name = dir.resolve(kConfirmationFile);
  if (!name || !name->exists) return true;
  TextReader file;
  // Cleared so that an older error is not reported for this open; if the open sets none, EIO
  // stands in.
  errno = 0;
  if (!file.open(dir, name->name.c_str()))
    return file_error("cannot open", errno != 0 ? errno : EIO);

  // Without its key no number of secure mode can confirm, and one that has
  // confirmed once never again.
  std::optional<ConfirmationKey> key;
  UsedNumbers used;
  if (rules.secure) {
    key = load_confirmation_key(dir, KeyUse::kRead);
    if (!key) return true;
    if (!used.read(dir, error)) return false;
  }

  // The newest record that can confirm, for each list and address.
  std::map<std::pair<std::string, std::string>, WaitingSubscription> newest;
  const std::string wanted = upper(only_list);
  std::array<char, kMaxConfirmationText + 1> line{};
  while (!file.at_end()) {
    if (!file.read_line(line.data(), line.size())) continue;
    auto entry = parse_confirmation_line(line.data());
    if (!entry || !is_one_mailbox(entry->address)) continue;
    const std::string list = upper(entry->list_name);
    if (!wanted.empty() && list != wanted) continue;
    auto issued = issued_time(entry->time);
    if (!issued) continue;
    if (rules.secure && (!secure_record_can_confirm(*key, *entry, rules.now, rules.lifetime) ||
                         used.used(lower(entry->number), *issued)))
      continue;
    WaitingSubscription& slot = newest[{list, lower(entry->address)}];
    // An empty list name marks a slot just made by the lookup, as a parsed name has at least one
    // character. On equal times the later line wins: times 100, 200, 150 leave 200.
    if (slot.list_name.empty() || *issued >= slot.issued)
      slot = {entry->list_name, entry->address, *issued};
  }
  if (file.failed()) return file_error("cannot read", EIO);
  file.close();

  // Those that are members already confirmed, or were added otherwise; each
  // list is read once.
  auto at = newest.begin();
  while (at != newest.end()) {
    auto list_end = at;
    std::vector<std::string> addresses;
    // The map sorts by list first, so the records of one list lie next to each other.
    while (list_end != newest.end() && list_end->first.first == at->first.first) {
      addresses.push_back(list_end->second.address);
      ++list_end;
    }
    std::vector<bool> was_member;
    Error list_error;
    const bool found = find_members(dir, at->first.first, addresses, was_member, &list_error);
    // A list that is gone waits for no one.
    if (!found && list_error.number != ENOENT) {
      if (error != nullptr) *error = list_error;
      return false;
    }
    // The addresses were gathered in map order, so i and at move together. The loop also advances
    // at when the list is gone, or the outer loop would not end.
    for (std::size_t i = 0; at != list_end; ++at, ++i)
      if (found && !was_member[i]) waiting.push_back(at->second);
  }
  return true;
}

}  // namespace quorimal
