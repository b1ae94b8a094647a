// The probe: one short mail to a member whose address has failed on
// bounce_days days, sent with the envelope sender
// NAME-bounces+probe-TOKEN@DOMAIN. Only the member's mail system sees the
// token, so only a bounce of the probe itself comes back to that address
// with it; a forger who names the member in any number of reports never
// learns it. TOKEN is the time the probe went out (eight hex digits) and a
// MAC of the list, the member's address and that time under the list
// directory's key (sixteen hex digits); it is good for bounce_window days.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/list_access.h"

namespace quorimal::gateway {

// The word after the delimiter that marks a probe's bounce address.
inline constexpr std::string_view kProbeWord = "probe";

struct ProbeToken {
  std::int64_t time = 0;  // seconds since 1970, when the probe went out
  std::uint64_t mac = 0;
};

// The MAC of a probe of `address` on `list` sent at `time`; list name and
// address are taken without regard to letter case.
std::uint64_t probe_mac(const DirectoryKey& key, std::string_view list, std::string_view address,
                        std::int64_t time);

// The token as it stands in the address: 24 lower-case hex digits.
std::string probe_token_text(const ProbeToken& token);

// Whether the bounce address names a probe: LOCAL+probe-... (letter case
// ignored), whatever follows. Mail to such an address is never counted as
// an ordinary report.
bool names_probe(std::string_view recipient);

// The token of a bounce address LOCAL+probe-TOKEN@DOMAIN (letter case
// ignored: Exim hands the address in lower case), or nothing when the
// address names none.
std::optional<ProbeToken> probe_token_in(std::string_view recipient);

// NAME-bounces+probe-TOKEN@DOMAIN for the base address NAME-bounces@DOMAIN.
std::string probe_address(std::string_view base_address, const ProbeToken& token);

// Whether a token sent at `time` is still good at `now`: within the window,
// and not dated more than a day ahead of the clock.
bool probe_token_current(std::int64_t time, std::int64_t now, int window_days);

}  // namespace quorimal::gateway
