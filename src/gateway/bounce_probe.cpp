/*
 * Makes and reads the probe addresses that tie a returning bounce to one member. The token holds
 * the probe's time and a MAC over list, address and time; it is written as hex digits into the
 * local part and parsed back from the recipient. Parsing checks the form only: the caller still
 * has to check the age and compare the MAC with its stored entries.
 */
#include "gateway/bounce_probe.h"

#include <cstdio>

#include "common/ascii.h"
#include "gateway/address_command.h"
#include "gateway/bounce_state.h"

namespace quorimal::gateway {
namespace {

constexpr std::size_t kTimeDigits = 8;
// The widths must agree with the format in probe_token_text: 8 + 16 = 24 digits.
constexpr std::size_t kMacDigits = 16;

bool parse_hex(std::string_view text, std::uint64_t& value) {
  value = 0;
  for (const char c : text) {
    const char l = fold_ascii(c);
    int digit = 0;
    if (l >= '0' && l <= '9') {
      digit = l - '0';
    } else if (l >= 'a' && l <= 'f') {
      digit = l - 'a' + 10;
    } else {
      return false;
    }
    // Sixteen digits just fill 64 bits; longer input would overflow unnoticed, so callers cut the
    // text to size first.
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return !text.empty();
}

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold_ascii(c);
  return out;
}

}  // namespace

std::uint64_t probe_mac(const DirectoryKey& key, std::string_view list, std::string_view address,
                        std::int64_t time) {
  // A text no confirmation record can be: those are "LIST ADDRESS TIME".
  return key.mac("bounce probe\n" + folded(list) + "\n" + folded(address) + "\n" +
                 std::to_string(time));
}

std::string probe_token_text(const ProbeToken& token) {
  char text[32];
  // Only the low 32 bits of the time are written: 1700000000 gives 6553f100. The MAC covers the
  // full time.
  std::snprintf(text, sizeof text, "%08llx%016llx",
                static_cast<unsigned long long>(token.time) & 0xffffffffULL,
                static_cast<unsigned long long>(token.mac));
  return text;
}

namespace {

// What follows LOCAL+probe- in the address, or nothing when it is no
// probe's address.
std::optional<std::string_view> probe_suffix(std::string_view recipient) {
  const std::size_t at = recipient.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view local = recipient.substr(0, at);
  // The first delimiter counts, then the first dash after it: `news+probe-12ab` leaves `12ab`.
  const std::size_t delimiter = local.find(kAddressCommandDelimiter);
  if (delimiter == std::string_view::npos) return std::nullopt;
  const std::string_view suffix = local.substr(delimiter + 1);
  const std::size_t dash = suffix.find('-');
  if (dash == std::string_view::npos || !equal_ignoring_case(suffix.substr(0, dash), kProbeWord))
    return std::nullopt;
  return suffix.substr(dash + 1);
}

}  // namespace

// True even when the token is malformed, so read_bounce drops such a mail instead of marking
// members from it.
bool names_probe(std::string_view recipient) { return probe_suffix(recipient).has_value(); }

std::optional<ProbeToken> probe_token_in(std::string_view recipient) {
  const std::optional<std::string_view> suffix = probe_suffix(recipient);
  if (!suffix) return std::nullopt;
  const std::string_view token = *suffix;
  if (token.size() != kTimeDigits + kMacDigits) return std::nullopt;
  std::uint64_t time = 0;
  ProbeToken result;
  if (!parse_hex(token.substr(0, kTimeDigits), time) ||
      !parse_hex(token.substr(kTimeDigits), result.mac))
    return std::nullopt;
  result.time = static_cast<std::int64_t>(time);
  return result;
}

std::string probe_address(std::string_view base_address, const ProbeToken& token) {
  return command_address(base_address, kProbeWord, probe_token_text(token));
}

bool probe_token_current(std::int64_t time, std::int64_t now, int window_days) {
  // The old end is exclusive, the future end inclusive: with a window of 7 and now at day 100,
  // times after day 93 up to day 101 pass.
  return time > now - static_cast<std::int64_t>(window_days) * kSecondsPerDay &&
         time <= now + kSecondsPerDay;
}

}  // namespace quorimal::gateway
