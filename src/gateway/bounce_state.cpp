/*
 * Turns the state file into a table of entries and back, and tells from an entry's distinct
 * failure days when a probe is due. Loading drops what no longer counts under the rules, and
 * marking relies on that, since it does not age old days itself. Marks and removals change only
 * the table in memory, so they last only once the state is saved. Days are kept sorted throughout,
 * because the last one is taken as the latest failure.
 */
#include "gateway/bounce_state.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unordered_set>

#include "common/ascii.h"
#include "common/file_io.h"
#include "gateway/list_name.h"
#include "gateway/mail_address.h"

namespace quorimal::gateway {
namespace {

// The largest file the state ever is: every entry at its longest. A larger
// one is not the gateway's own.
constexpr std::size_t kMaxStateSize =
    kMaxBounceEntries * (kMaxListName + 254 + 24 + kMaxBounceDays * 8);

// The number must fill the whole text: "12x", an empty text and a value too large for 64 bits all
// fail. from_chars accepts a minus sign, hence the check for negatives.
bool parse_number(std::string_view text, std::int64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size() && out >= 0;
}

// Cuts at one blank exactly, so two blanks in a row yield an empty field between them. After the
// last field `rest` is empty.
std::string_view next_field(std::string_view& rest) {
  const std::size_t blank = rest.find(' ');
  const std::string_view field = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  return field;
}

// One line of the file, or false when it does not parse.
bool parse_entry(std::string_view line, BounceEntry& entry) {
  const std::string_view list = next_field(line);
  const std::string_view address = next_field(line);
  const std::string_view probe = next_field(line);
  std::string_view days = next_field(line);
  // Text left over after the fourth field means a line of another form, which is refused whole.
  if (!line.empty() || !is_list_name(list) || !is_safe_address(address) ||
      !parse_number(probe, entry.probe_time))
    return false;
  entry.list = list;
  entry.address = address;
  // An empty day list is accepted, as an entry with a probe out may have outlived its days. An
  // empty piece inside the list, as in "20000,,20002", fails the line.
  while (!days.empty()) {
    const std::size_t comma = days.find(',');
    std::int64_t day = 0;
    if (!parse_number(days.substr(0, comma), day)) return false;
    entry.days.push_back(day);
    days = comma == std::string_view::npos ? std::string_view{} : days.substr(comma + 1);
  }
  std::sort(entry.days.begin(), entry.days.end());
  entry.days.erase(std::unique(entry.days.begin(), entry.days.end()), entry.days.end());
  return true;
}

// What still counts of an entry at `rules.now`; false when nothing does.
bool keep_current(BounceEntry& entry, const BounceRules& rules) {
  const std::int64_t today = rules.now / kSecondsPerDay;
  const std::int64_t window = static_cast<std::int64_t>(rules.window);
  // With a window of 30 and today 20000, day 19970 goes and 19971 stays: 30 days, today included.
  std::erase_if(entry.days, [&](std::int64_t day) { return day <= today - window || day > today; });
  if (entry.days.size() > static_cast<std::size_t>(kMaxBounceDays))
    entry.days.erase(entry.days.begin(), entry.days.end() - kMaxBounceDays);
  if (entry.probe_time != 0) {
    // A probe that has not bounced within the window reached the member:
    // the record is cleared. One dated ahead of the clock is no probe of
    // this gateway's.
    if (entry.probe_time <= rules.now - window * kSecondsPerDay ||
        entry.probe_time > rules.now + kSecondsPerDay)
      return false;
    // Kept even when no days are left, so code that reads the last day must check for an empty
    // list first.
    return true;
  }
  return !entry.days.empty();
}

}  // namespace

bool load_bounce_state(const std::string& path, const BounceRules& rules, BounceState& state,
                       Error* error) {
  state = BounceState{};
  std::string text;
  if (!read_file(path.c_str(), kMaxStateSize, text)) {
    // errno is copied before the message is built, since the string work may change it.
    const int e = errno;
    if (e == ENOENT || e == ELOOP || e == EINVAL || e == EISDIR || e == EMLINK) return true;
    return set_error(error, e, "cannot read " + path + ": " + std::strerror(e));
  }
  if (text.size() > kMaxStateSize)
    return set_error(error, EFBIG, path + " is larger than the gateway ever makes it");
  // Of several lines for one member the first that still counts wins. Expired lines are skipped
  // before this check, so they cannot hide a later current one.
  std::unordered_set<std::string> seen;
  std::string_view rest(text);
  while (!rest.empty() && state.entries.size() < kMaxBounceEntries) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    BounceEntry entry;
    if (!parse_entry(line, entry) || !keep_current(entry, rules)) continue;
    std::string key = entry.list + ' ' + entry.address;
    for (char& c : key) c = fold_ascii(c);
    if (!seen.insert(std::move(key)).second) continue;
    state.entries.push_back(std::move(entry));
  }
  return true;
}

bool save_bounce_state(const std::string& path, const BounceState& state, Error* error) {
  std::string text;
  for (const BounceEntry& entry : state.entries) {
    // With no days the line ends in the blank after the probe time, which loading reads back as an
    // empty list.
    text += entry.list + ' ' + entry.address + ' ' + std::to_string(entry.probe_time) + ' ';
    for (std::size_t i = 0; i < entry.days.size(); ++i) {
      if (i > 0) text += ',';
      text += std::to_string(entry.days[i]);
    }
    text += '\n';
  }
  const std::string work = path + ".new";
  if (!replace_file_content(path.c_str(), work.c_str(), text, 0640)) {
    const int e = errno;
    return set_error(error, e, "cannot update " + path + ": " + std::strerror(e));
  }
  return true;
}

// The pointer leads into the vector, so adding or erasing entries may leave it dangling.
BounceEntry* find_bounce_entry(BounceState& state, std::string_view list,
                               std::string_view address) {
  for (BounceEntry& entry : state.entries) {
    if (equal_ignoring_case(entry.list, list) && equal_ignoring_case(entry.address, address))
      return &entry;
  }
  return nullptr;
}

Mark mark_bounce(BounceState& state, std::string_view list, std::string_view address,
                 const BounceRules& rules) {
  const std::int64_t today = rules.now / kSecondsPerDay;
  BounceEntry* entry = find_bounce_entry(state, list, address);
  if (entry == nullptr) {
    if (state.entries.size() >= kMaxBounceEntries) {
      // Room is made by the entry whose last failure is oldest among those
      // with no probe out; one with its probe out stays, or a flood of
      // reports could take back a probe before it bounces.
      auto oldest = state.entries.end();
      for (auto it = state.entries.begin(); it != state.entries.end(); ++it) {
        // Skipping entries without days also keeps the back() calls below valid.
        if (it->probe_time != 0 || it->days.empty()) continue;
        if (oldest == state.entries.end() || it->days.back() < oldest->days.back()) oldest = it;
      }
      if (oldest == state.entries.end()) return Mark::kNoRoom;
      state.entries.erase(oldest);
    }
    state.entries.push_back(BounceEntry{std::string(list), std::string(address), 0, {}});
    // Taken after the push, which may have moved the entries.
    entry = &state.entries.back();
  }
  if (entry->probe_time != 0) return Mark::kProbePending;
  // A second failure on the same day adds nothing. With rules.days at 3, days 20000 and 20003 plus
  // today 20005 make three, so a probe is due; the answer repeats until probe_time is set.
  if (entry->days.empty() || entry->days.back() != today) {
    entry->days.push_back(today);
    std::sort(entry->days.begin(), entry->days.end());
    entry->days.erase(std::unique(entry->days.begin(), entry->days.end()), entry->days.end());
    if (entry->days.size() > static_cast<std::size_t>(kMaxBounceDays))
      entry->days.erase(entry->days.begin());
  }
  return entry->days.size() >= static_cast<std::size_t>(rules.days) ? Mark::kProbeDue
                                                                    : Mark::kCounted;
}

void forget_bounce_entry(BounceState& state, std::string_view list, std::string_view address) {
  std::erase_if(state.entries, [&](const BounceEntry& entry) {
    return equal_ignoring_case(entry.list, list) && equal_ignoring_case(entry.address, address);
  });
}

}  // namespace quorimal::gateway
