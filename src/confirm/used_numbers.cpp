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

bool use_file_error(Error* error, const char* what, int number) {
  return set_error(error, number,
                   std::string(what) + " " + kUsedNumbersFile + ": " + std::strerror(number));
}

// Calls `visit` with every line of the file. False, with `error` filled,
// when the file is there but cannot be opened or read.
bool for_each_use(Directory& dir, const std::function<void(const UseLine&)>& visit, Error* error) {
  auto name = dir.resolve(kUsedNumbersFile);
  if (!name || !name->exists) return true;
  TextReader file(16 * 1024);
  errno = 0;
  if (!file.open(dir, name->name.c_str()))
    return use_file_error(error, "cannot open", errno != 0 ? errno : EIO);
  std::array<char, kMaxLine + 1> line{};
  while (!file.at_end()) {
    if (!file.read_line(line.data(), line.size())) continue;
    if (auto use = parse_use_line(line.data())) visit(*use);
  }
  if (file.failed()) return use_file_error(error, "cannot read", file.error());
  return true;
}

// Rewrites the file without the numbers issued before the new horizon: the
// time before which numbers have expired (or the old horizon, if later),
// moved on until at most kKeptUsedNumbers remain.
// Returns 0, or the errno of the step that failed.
int shorten(Directory& dir, const std::string& name, std::time_t now, std::time_t lifetime) {
  long long horizon = static_cast<long long>(now) - static_cast<long long>(lifetime);
  std::vector<std::pair<std::string, long long>> kept;
  Error error;
  const bool read = for_each_use(
      dir,
      [&](const UseLine& use) {
        if (use.horizon())
          horizon = std::max(horizon, use.time);
        else
          kept.emplace_back(use.number, use.time);
      },
      &error);
  if (!read) return error.number;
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
  return replace_file(dir, name, [&](TextWriter& out) {
    out.put_line("* " + std::to_string(horizon));
    for (const auto& [number, time] : kept) out.put_line(number + " " + std::to_string(time));
    return out.ok();
  });
}

}  // namespace

bool find_number_use(Directory& dir, std::string_view number, long long issued, bool& used,
                     Error* error) {
  bool found = false;
  const bool read = for_each_use(
      dir,
      [&](const UseLine& use) {
        if (use.horizon()) {
          if (issued < use.time) found = true;
        } else if (use.time == issued && equal_in_constant_time(use.number, number)) {
          found = true;
        }
      },
      error);
  used = read && found;
  return read;
}

bool UsedNumbers::read(Directory& dir, Error* error) {
  horizon_ = 0;
  uses_.clear();
  return for_each_use(
      dir,
      [&](const UseLine& use) {
        if (use.horizon())
          horizon_ = std::max(horizon_, use.time);
        else
          uses_.emplace(use.number, use.time);
      },
      error);
}

bool UsedNumbers::used(std::string_view number, long long issued) const {
  return issued < horizon_ || uses_.count({std::string(number), issued}) != 0;
}

bool record_number_use(Directory& dir, std::string_view number, long long issued, std::time_t now,
                       std::time_t lifetime, Error* error) {
  auto name = dir.resolve(kUsedNumbersFile);
  if (!name) return use_file_error(error, "cannot append to", EINVAL);
  std::uint64_t size = 0;
  const std::string line = std::string(number) + " " + std::to_string(issued) + "\n";
  if (int number_error = append_record(dir, name->name, line, &size); number_error != 0)
    return use_file_error(error, "cannot append to", number_error);
  if (size <= kMaxUsedNumbersSize) return true;
  // The use is recorded; a file that cannot be shortened now only stays
  // longer until the next use.
  if (int shorten_error = shorten(dir, name->name, now, lifetime); shorten_error != 0)
    std::fprintf(dir.console().err, "Warning: could not shorten %s: %s\n", name->name.c_str(),
                 std::strerror(shorten_error));
  return true;
}

}  // namespace quorimal
