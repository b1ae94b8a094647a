#include "confirm/pending_subscriptions.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <map>
#include <optional>
#include <utility>

#include "common/ascii.h"
#include "common/mailbox.h"
#include "confirm/confirmation_key.h"
#include "confirm/used_numbers.h"
#include "lists/member_batch.h"
#include "platform/file_name.h"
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
  if (error != std::errc() || stop != end) return std::nullopt;
  return issued;
}

}  // namespace

int find_waiting_subscriptions(const ConfirmationRules& rules, std::string_view only_list,
                               std::vector<WaitingSubscription>& waiting) {
  waiting.clear();
  auto name = resolve_file_name(kConfirmationFile);
  if (!name || !name->exists) return 0;
  TextReader file;
  errno = 0;
  if (!file.open(name->name.c_str())) return errno != 0 ? errno : EIO;

  // Without its key no number of secure mode can confirm, and one that has
  // confirmed once never again.
  std::optional<ConfirmationKey> key;
  UsedNumbers used;
  if (rules.secure) {
    key = load_confirmation_key(KeyUse::kRead);
    if (!key) return 0;
    if (int error = used.read(); error != 0) return error;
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
    if (slot.list_name.empty() || *issued >= slot.issued)
      slot = {entry->list_name, entry->address, *issued};
  }
  if (file.failed()) return EIO;
  file.close();

  // Those that are members already confirmed, or were added otherwise; each
  // list is read once.
  auto at = newest.begin();
  while (at != newest.end()) {
    auto list_end = at;
    std::vector<std::string> addresses;
    while (list_end != newest.end() && list_end->first.first == at->first.first) {
      addresses.push_back(list_end->second.address);
      ++list_end;
    }
    const BatchResult members = find_members(at->first.first, addresses);
    if (members.error != 0 && members.error != ENOENT) return members.error;
    for (std::size_t i = 0; at != list_end; ++at, ++i)
      if (members.error == 0 && !members.was_member[i]) waiting.push_back(at->second);
  }
  return 0;
}

}  // namespace quorimal
