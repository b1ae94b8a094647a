#include "confirm/used_numbers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "confirm/keyed_hash.h"
#include "platform/file_name.h"
#include "platform/file_update.h"
#include "platform/text_reader.h"

namespace quorimal {

namespace {

// A line is a number (or "*" for the horizon), one blank and a time; a
// line of any other shape (written by hand) is passed over.
struct UseLine {
  std::string_view number;
  long long time = 0;
  bool horizon() const { return number == "*"; }
};

constexpr std::size_t kMaxLine = 127;

std::optional<UseLine> parse_use_line(std::string_view line) {
  line = line.substr(0, line.find_first_of("\r\n"));
  const std::size_t blank = line.find(' ');
  if (blank == 0 || blank == std::string_view::npos) return std::nullopt;
  const std::string_view time = line.substr(blank + 1);
  UseLine use{line.substr(0, blank)};
  auto [stop, error] = std::from_chars(time.data(), time.data() + time.size(), use.time);
  if (error != std::errc() || stop != time.data() + time.size()) return std::nullopt;
  return use;
}

// Calls `visit` with every line of the file. The reading's outcome as a
// NumberUse: an error when the file is there but cannot be opened or read.
NumberUse for_each_use(const std::function<void(const UseLine&)>& visit) {
  auto name = resolve_file_name(kUsedNumbersFile);
  if (!name || !name->exists) return {};
  TextReader file(16 * 1024);
  if (!file.open(name->name.c_str())) return {false, errno != 0 ? errno : EIO, false};
  std::array<char, kMaxLine + 1> line{};
  while (!file.at_end()) {
    if (!file.read_line(line.data(), line.size())) continue;
    if (auto use = parse_use_line(line.data())) visit(*use);
  }
  if (file.failed()) return {false, file.error(), true};
  return {};
}

// Rewrites the file without the numbers issued before the new horizon: the
// time before which numbers have expired (or the old horizon, if later),
// moved on until at most kKeptUsedNumbers remain.
int shorten(const std::string& name, std::time_t now, std::time_t lifetime) {
  long long horizon = static_cast<long long>(now) - static_cast<long long>(lifetime);
  std::vector<std::pair<std::string, long long>> kept;
  NumberUse read = for_each_use([&](const UseLine& use) {
    if (use.horizon())
      horizon = std::max(horizon, use.time);
    else
      kept.emplace_back(use.number, use.time);
  });
  if (read.error != 0) return read.error;
  std::erase_if(kept, [&](const auto& use) { return use.second < horizon; });
  if (kept.size() > kKeptUsedNumbers) {
    std::vector<long long> times(kept.size());
    std::transform(kept.begin(), kept.end(), times.begin(),
                   [](const auto& use) { return use.second; });
    // The newest of those that go; numbers issued in its second go with it.
    auto last_gone =
        times.begin() + static_cast<std::ptrdiff_t>(times.size() - kKeptUsedNumbers - 1);
    std::nth_element(times.begin(), last_gone, times.end());
    horizon = *last_gone + 1;
    std::erase_if(kept, [&](const auto& use) { return use.second < horizon; });
  }
  return replace_file(name, kWorkFileName, [&](TextWriter& out) {
    out.put_line("* " + std::to_string(horizon));
    for (const auto& [number, time] : kept) out.put_line(number + " " + std::to_string(time));
    return out.ok();
  });
}

}  // namespace

NumberUse find_number_use(std::string_view number, long long issued) {
  bool used = false;
  NumberUse read = for_each_use([&](const UseLine& use) {
    if (use.horizon()) {
      if (issued < use.time) used = true;
    } else if (use.time == issued && equal_in_constant_time(use.number, number)) {
      used = true;
    }
  });
  if (read.error == 0) read.used = used;
  return read;
}

int UsedNumbers::read() {
  horizon_ = 0;
  uses_.clear();
  const NumberUse read = for_each_use([&](const UseLine& use) {
    if (use.horizon())
      horizon_ = std::max(horizon_, use.time);
    else
      uses_.emplace(use.number, use.time);
  });
  return read.error;
}

bool UsedNumbers::used(std::string_view number, long long issued) const {
  return issued < horizon_ || uses_.count({std::string(number), issued}) != 0;
}

int record_number_use(std::string_view number, long long issued, std::time_t now,
                      std::time_t lifetime) {
  auto name = resolve_file_name(kUsedNumbersFile);
  if (!name) return EINVAL;
  std::uint64_t size = 0;
  const std::string line = std::string(number) + " " + std::to_string(issued) + "\n";
  if (int error = append_record(name->name, line, &size); error != 0) return error;
  if (size <= kMaxUsedNumbersSize) return 0;
  // The use is recorded; a file that cannot be shortened now only stays
  // longer until the next use.
  if (int error = shorten(name->name, now, lifetime); error != 0)
    std::fprintf(stderr, "Warning: could not shorten %s: %s\n", name->name.c_str(),
                 std::strerror(error));
  return 0;
}

}  // namespace quorimal
