/*
 * Splits an import file into lines, checks the address on each and drops repeats. The file is read
 * in blocks, and a line may span several of them, so the unfinished line and its too-long flag
 * live on from block to block until a line feed or the end of the file closes it. Addresses that
 * pass are gathered first and compared with each other only at the end.
 */
#include "admin/address_list.h"

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "commands/run_state.h"
#include "common/ascii.h"
#include "common/mailbox.h"

namespace quorimal::admin {

namespace {

// A line longer than this holds no address; only its start is kept, for
// the message.
constexpr std::size_t kLongestImportLine = 4096;
constexpr std::size_t kShownLength = 80;

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> subscriber_refusal(std::string_view address) {
  if (address.size() > kMaxSenderLength)
    return "longer than " + std::to_string(kMaxSenderLength) + " characters";
  if (!is_one_mailbox(address)) return std::string("not one mailbox");
  return std::nullopt;
}

AddressList distinct_addresses(std::vector<std::string> given) {
  AddressList list;
  std::unordered_set<std::string> seen;
  seen.reserve(given.size());
  for (std::string& address : given) {
    std::string key = address;
    for (char& c : key) c = fold_ascii(c);
    if (seen.insert(std::move(key)).second)
      list.addresses.push_back(std::move(address));
    else
      list.repeated.push_back(std::move(address));
  }
  return list;
}

ImportFile read_import_file(std::FILE* in) {
  ImportFile file;
  std::vector<std::string> given;
  std::string line;
  bool too_long = false;
  std::size_t number = 0;

  auto finish_line = [&] {
    ++number;
    // The CR goes first, since trimmed strips only blanks and tabs and would stop at it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view address = trimmed(line);
    std::optional<std::string> reason;
    // Tested before the address, because a line over the limit was not stored whole.
    if (too_long)
      reason = "longer than " + std::to_string(kLongestImportLine) + " bytes";
    else if (!address.empty())
      reason = subscriber_refusal(address);
    if (reason) {
      if (file.refused.size() < kMaxRefusalsShown)
        file.refused.push_back({number, line.substr(0, kShownLength), *reason});
      ++file.refused_count;
    } else if (!address.empty()) {
      given.emplace_back(address);
    }
    line.clear();
    too_long = false;
  };

  char buffer[64 * 1024];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, in);
    std::string_view rest(buffer, got);
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      const std::string_view piece = rest.substr(0, lf);
      if (line.size() + piece.size() <= kLongestImportLine)
        line.append(piece);
      else
        too_long = true;
      // No line feed yet: what was read stays in line, and the next block continues it.
      if (lf == std::string_view::npos) break;
      finish_line();
      rest.remove_prefix(lf + 1);
    }
    if (got < sizeof buffer) break;
  }
  if (std::ferror(in)) file.read_error = errno != 0 ? errno : EIO;
  // A last line without a line feed still counts; the flag is tested too, as an over-long line can
  // leave line empty.
  if (!line.empty() || too_long) finish_line();
  file.list = distinct_addresses(std::move(given));
  return file;
}

}  // namespace quorimal::admin
