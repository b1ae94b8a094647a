#include "gateway/reply_quota.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <vector>

#include "common/ascii.h"
#include "common/file_io.h"
#include "common/unique_fd.h"

namespace quorimal::gateway {
namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;
// The largest state this file ever holds: every address at the largest cap,
// each time 20 digits at most. A larger file is not the gateway's own.
constexpr std::size_t kMaxAddressLength = 254;
constexpr std::size_t kMaxStateSize =
    kMaxQuotaAddresses * (kMaxAddressLength + 2 + kMaxRepliesPerDay * 21);

using Times = std::vector<std::int64_t>;
using State = std::map<std::string, Times>;

// The state as read: the times of each address, and what the file looked
// like, to tell whether a line may be appended to it.
struct Loaded {
  State state;
  std::size_t lines = 0;        // lines in the file, whether they counted or not
  bool ends_in_newline = true;  // false when the last line was cut off
  bool plain = true;            // absent or a regular file that may be appended to
};

// Reads the state, keeping only well-formed lines and the times of the last
// 24 hours; the lines of one address add up. A missing file is an empty
// state, and so is one that is not a plain file (a link or a directory
// planted there: it is replaced, never followed). Any other failure to read
// it is returned: a cap that forgot its counts on a passing read error
// would let a flood through, so the mail waits instead.
int load(const std::string& path, std::int64_t now, Loaded& loaded) {
  loaded = Loaded{};
  std::string text;
  if (!read_file(path.c_str(), kMaxStateSize, text)) {
    const int error = errno;
    loaded.plain = error == ENOENT;
    return error == ENOENT || error == ELOOP || error == EINVAL || error == EISDIR ? 0 : error;
  }
  if (text.size() > kMaxStateSize) return EFBIG;
  loaded.ends_in_newline = text.empty() || text.back() == '\n';
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    ++loaded.lines;
    const std::size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string_view::npos || blank > kMaxAddressLength) continue;
    Times times;
    std::string_view fields = line.substr(blank + 1);
    while (!fields.empty() && times.size() < kMaxRepliesPerDay) {
      const std::size_t next = fields.find(' ');
      const std::string_view field = fields.substr(0, next);
      fields = next == std::string_view::npos ? std::string_view{} : fields.substr(next + 1);
      std::int64_t t = 0;
      const auto [at, ec] = std::from_chars(field.data(), field.data() + field.size(), t);
      if (ec == std::errc{} && at == field.data() + field.size() && t > now - kDay && t <= now)
        times.push_back(t);
    }
    if (times.empty()) continue;
    Times& kept = loaded.state[folded(line.substr(0, blank))];
    kept.insert(kept.end(), times.begin(), times.end());
    // Only the latest times can matter to a cap.
    if (kept.size() > kMaxRepliesPerDay)
      kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kMaxRepliesPerDay));
  }
  return 0;
}

// Adds one line "ADDRESS TIME" at the end of the state file. No fsync: a
// crash may lose the counts of the last moments, which costs an address at
// most a few more replies, and a line it cut off is skipped on reading.
// Fails with errno (ELOOP, EMLINK, ... when the file may not be appended to).
int append(const std::string& path, const Loaded& loaded, const std::string& key,
           std::int64_t now) {
  std::string line = loaded.ends_in_newline ? "" : "\n";
  line += key + ' ' + std::to_string(now) + '\n';
  UniqueFd fd(open_regular_file(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640));
  if (!fd) return errno;
  if (!write_all(fd.get(), line.data(), line.size()) || !fd.close())
    return errno != 0 ? errno : EIO;
  return 0;
}

int save(const std::string& path, const State& state) {
  std::string text;
  for (const auto& [address, times] : state) {
    text += address;
    for (std::int64_t t : times) text += ' ' + std::to_string(t);
    text += '\n';
  }
  const std::string work = path + ".new";
  return replace_file_content(path.c_str(), work.c_str(), text, 0640) ? 0 : errno;
}

bool read_failed(const std::string& path, int number, Error* error) {
  return set_error(error, number, "cannot read " + path + ": " + std::strerror(number));
}

bool save_failed(const std::string& path, int number, Error* error) {
  return set_error(error, number, "cannot update " + path + ": " + std::strerror(number));
}

}  // namespace

bool take_reply(const std::string& path, std::string_view address, std::int64_t now,
                int max_per_day, QuotaDecision& decision, Error* error) {
  decision = QuotaDecision{};
  if (max_per_day <= 0) {
    decision.allowed = true;
    return true;
  }
  const auto cap = static_cast<std::size_t>(max_per_day);
  Loaded loaded;
  if (const int failed = load(path, now, loaded); failed != 0)
    return read_failed(path, failed, error);
  State& state = loaded.state;
  const std::string key = folded(address);
  if (const auto found = state.find(key); found != state.end() && found->second.size() >= cap)
    return true;

  // Room for this address within the bound: the addresses answered longest
  // ago among those below their cap go. One at its cap stays, or a flood of
  // new senders would free it.
  const bool known = state.contains(key);
  const std::size_t wanted = state.size() + (known ? 0 : 1);
  bool dropped_any = false;
  if (wanted > kMaxQuotaAddresses) {
    std::vector<State::iterator> below_cap;
    for (auto it = state.begin(); it != state.end(); ++it) {
      if (it->second.size() < cap && it->first != key) below_cap.push_back(it);
    }
    const std::size_t excess = wanted - kMaxQuotaAddresses;
    if (below_cap.size() < excess && !known) {
      decision.table_full = true;
      return true;
    }
    const std::size_t dropped = std::min(excess, below_cap.size());
    std::partial_sort(below_cap.begin(), below_cap.begin() + static_cast<std::ptrdiff_t>(dropped),
                      below_cap.end(), [](State::iterator a, State::iterator b) {
                        return a->second.back() < b->second.back();
                      });
    for (std::size_t i = 0; i < dropped; ++i) state.erase(below_cap[i]);
    dropped_any = dropped > 0;
  }

  // Most replies only add a line. The file is written anew, in one step,
  // when an address was dropped, when it holds many lines that no longer
  // count (expired, or one per reply), or when it may not be appended to.
  const bool compact = dropped_any || !loaded.plain || loaded.lines > 2 * state.size() + 64;
  if (!compact) {
    const int failed = append(path, loaded, key, now);
    decision.allowed = failed == 0;
    if (failed == 0) return true;
    if (failed != ELOOP && failed != EINVAL && failed != EMLINK)
      return save_failed(path, failed, error);
  }
  state[key].push_back(now);
  if (const int failed = save(path, state); failed != 0) return save_failed(path, failed, error);
  decision.allowed = true;
  return true;
}

bool give_back_reply(const std::string& path, std::string_view address, std::int64_t when,
                     std::int64_t now, Error* error) {
  Loaded loaded;
  if (const int failed = load(path, now, loaded); failed != 0)
    return read_failed(path, failed, error);
  State& state = loaded.state;
  const auto found = state.find(folded(address));
  if (found == state.end()) return true;
  Times& times = found->second;
  const auto at = std::find(times.rbegin(), times.rend(), when);
  if (at == times.rend()) return true;
  times.erase(std::next(at).base());
  if (times.empty()) state.erase(found);
  if (const int failed = save(path, state); failed != 0) return save_failed(path, failed, error);
  return true;
}

}  // namespace quorimal::gateway
