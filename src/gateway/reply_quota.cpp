#include "gateway/reply_quota.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <vector>

#include "common/ascii.h"
#include "common/file_io.h"
#include "common/unique_fd.h"

namespace quorimal::gateway {
namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;
// A state file larger than this is not ours: it is started afresh.
constexpr std::size_t kMaxStateSize = 16 * 1024 * 1024;

using Times = std::vector<std::int64_t>;

std::string folded(std::string_view address) {
  std::string key(address);
  for (char& c : key) c = fold_ascii(c);
  return key;
}

// Reads the state, keeping only well-formed lines and the times of the last
// 24 hours. A missing or unreadable file is an empty state: the cap then
// starts again, which costs a victim at most one more day's cap.
std::map<std::string, Times> load(const std::string& path, std::int64_t now) {
  std::map<std::string, Times> state;
  UniqueFd fd(open_regular_file(path.c_str(), O_RDONLY));
  if (!fd) return state;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxStateSize) return {};
  }
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string_view::npos) continue;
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
    if (!times.empty()) state[folded(line.substr(0, blank))] = std::move(times);
  }
  return state;
}

int save(const std::string& path, const std::map<std::string, Times>& state) {
  std::string text;
  for (const auto& [address, times] : state) {
    text += address;
    for (std::int64_t t : times) text += ' ' + std::to_string(t);
    text += '\n';
  }
  const std::string work = path + ".new";
  ::unlink(work.c_str());
  UniqueFd fd(open_regular_file(work.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640));
  if (!fd) return errno;
  if (!write_all(fd.get(), text.data(), text.size()) || ::fsync(fd.get()) != 0 || !fd.close() ||
      ::rename(work.c_str(), path.c_str()) != 0) {
    const int error = errno != 0 ? errno : EIO;
    ::unlink(work.c_str());
    return error;
  }
  return 0;
}

}  // namespace

QuotaDecision take_reply(const std::string& path, std::string_view address, std::int64_t now,
                         int max_per_day) {
  if (max_per_day <= 0) return {true, 0};
  std::map<std::string, Times> state = load(path, now);
  Times& times = state[folded(address)];
  if (times.size() >= static_cast<std::size_t>(max_per_day)) return {false, 0};
  times.push_back(now);
  // Bounded whatever the number of senders: the address answered longest
  // ago makes room.
  while (state.size() > kMaxQuotaAddresses) {
    auto oldest = std::min_element(state.begin(), state.end(), [](const auto& a, const auto& b) {
      return a.second.back() < b.second.back();
    });
    state.erase(oldest);
  }
  const int error = save(path, state);
  return {error == 0, error};
}

}  // namespace quorimal::gateway
