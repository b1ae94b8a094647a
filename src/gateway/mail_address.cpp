/*
 * Extracts a mailbox from a header value, tests an address against a narrow syntax, recognises
 * mail software by the local part, and converts a domain to ASCII. The functions keep no state of
 * their own and can be called separately, but order matters for an internationalised domain:
 * is_safe_address refuses it until ascii_domain_form has converted it. The address is split at the
 * last '@' wherever it is split.
 */
#include "gateway/mail_address.h"

#include <gmime/gmime.h>
#include <idn2.h>

#include <algorithm>
#include <array>

#include "common/ascii.h"
#include "common/contract.h"
#include "gateway/gmime_support.h"

namespace quorimal::gateway {
namespace {

std::string lower(std::string_view s) { return folded(s); }

bool is_atext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
  return kSpecials.find(c) != std::string_view::npos;
}

bool is_domain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool is_null_path(std::string_view value) {
  // Blanks and line ends aside, nothing or "<>"; a long value is not
  // copied to find out.
  static constexpr std::string_view kNullPath = "<>";
  // Counts how much of "<>" has been seen. "  < >  " ends at 2 and a blank value at 0, both null
  // paths; a lone "<" ends at 1 and is not.
  std::size_t matched = 0;
  for (const char c : value) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    // The count is tested first, so that a further character, as in "<>x", is refused before it
    // could index past the end of kNullPath.
    if (matched == kNullPath.size() || c != kNullPath[matched]) return false;
    ++matched;
  }
  return matched == 0 || matched == kNullPath.size();
}

std::string bare_address(std::string_view header_value) {
  if (is_null_path(header_value)) return {};
  ensure_gmime();
  // GMime's parser takes a NUL-terminated string, which a string_view does not promise.
  const std::string value(header_value);
  GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, value.c_str()));
  if (!list) return {};
  const int count = internet_address_list_length(list.get());
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list.get(), i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      InternetAddressList* members =
          internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
      if (members == nullptr || internet_address_list_length(members) == 0) continue;
      address = internet_address_list_get_address(members, 0);
    }
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
      // The text belongs to the parsed list; the returned string is a copy made before the list is
      // released.
      if (addr != nullptr && *addr != '\0') return addr;
    }
  }
  return {};
}

// quorimal would act for a cut address, another one, were it longer.
static_assert(254 <= kMaxSenderLength);

bool is_safe_address(std::string_view address) {
  // Three characters are the least that local@domain can have, as in "a@b".
  if (address.size() < 3 || address.size() > 254) return false;
  const std::size_t at = address.rfind('@');
  // Both parts must be non-empty, which the front() and back() calls below rely on. With "a@b@c"
  // the split leaves "a@b" as the local part, and its '@' is then refused by is_atext.
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);

  if (local.front() == '-' || local.front() == '.' || local.back() == '.') return false;
  if (local.find("..") != std::string_view::npos) return false;
  if (!std::all_of(local.begin(), local.end(), [](char c) { return is_atext(c) || c == '.'; }))
    return false;

  if (domain.front() == '-' || domain.front() == '.' || domain.back() == '.') return false;
  if (domain.find("..") != std::string_view::npos) return false;
  return std::all_of(domain.begin(), domain.end(), is_domain_char);
}

// Looks at the local part only, in lower case because the names below are; a value without '@',
// such as "mailer-daemon", is taken whole.
bool is_mail_software_address(std::string_view address) {
  const std::size_t at = address.rfind('@');
  std::string local = lower(at == std::string_view::npos ? address : address.substr(0, at));
  // VERP and sub-addresses put the bounced recipient or a tag after a '+'
  // (bounces+ann=example.net, fans-bounces+ann=example.net, owner-fans+x):
  // what stands before it names the software.
  if (const std::size_t plus = local.find('+'); plus != std::string::npos) local.resize(plus);

  // These names must match in full, so "bouncer" and "postmaster-fan" remain people.
  static constexpr std::array<std::string_view, 11> kExact = {
      "mailer-daemon", "mailer_daemon", "mailerdaemon", "postmaster", "listserv", "majordomo",
      "mdaemon",       "mailman",       "mail-daemon",  "bounces",    "bounce"};
  for (const auto name : kExact) {
    if (local == name) return true;
  }
  return starts_with(local, "owner-") || ends_with(local, "-owner") ||
         ends_with(local, "-request") || ends_with(local, "-bounces") ||
         ends_with(local, "-bounce") || starts_with(local, "bounce-") ||
         starts_with(local, "mailer-daemon");
}

std::string ascii_domain_form(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  const std::string_view domain = address.substr(at + 1);
  // An ASCII domain is returned untouched, letter case included, without calling the IDN library.
  if (std::all_of(domain.begin(), domain.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(address);
  }
  const std::string utf8(domain);
  char* ascii = nullptr;
  // Nontransitional processing keeps letters such as the German sharp s distinct: "faß" becomes
  // "xn--fa-hia", not "fass", which may be a different domain.
  if (idn2_to_ascii_8z(utf8.c_str(), &ascii, IDN2_NONTRANSITIONAL) != IDN2_OK) {
    idn2_free(ascii);
    return std::string(address);
  }
  // Keeps everything up to and including the '@', so a local part outside ASCII survives and is
  // still refused by is_safe_address.
  std::string result(address.substr(0, at + 1));
  result += ascii;
  idn2_free(ascii);
  return result;
}

}  // namespace quorimal::gateway
