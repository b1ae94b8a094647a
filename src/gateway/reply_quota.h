// The daily cap on replies to one address. Anyone can send the gateway a
// request in another's name; without a cap, a flood of forged requests
// makes the gateway mail a victim without end. The cap bounds replies, not
// service: every mail is carried out, and an address gets at most
// `max_per_day` replies in any 24 hours; past that its replies are
// withheld. So forged mail can neither silence a victim's own requests nor
// use up the replies of a mail the server retries: only a reply handed to
// sendmail counts.
//
// The state is the file GATEWAY.QTA in the list directory, read and
// changed under the gateway's lock: lines "ADDRESS TIME TIME ...", times in
// seconds since 1970, the lines of one address adding up. A reply adds a
// line "ADDRESS TIME" at the end, without fsync: a crash may lose the
// counts of its last moments (a few more replies at most), and a line it
// cut off is skipped. Now and then the file is written anew in one step (a
// new file, fsync, rename), one line per address that got a reply in the
// last 24 hours: when it holds more than twice as many lines as addresses,
// when an address is dropped, or when a reply is taken back. It stays
// bounded whatever the number of senders: expired times are dropped, and
// the table keeps at most kMaxQuotaAddresses addresses. A full table makes
// room by dropping the address answered longest ago among those below their
// cap, never one at its cap (that would let a flood of new senders free a
// victim's cap); when every address in it is at its cap, a new address is
// not answered until an entry expires.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorimal::gateway {

inline constexpr const char* kQuotaFileName = "GATEWAY.QTA";
inline constexpr std::size_t kMaxQuotaAddresses = 10000;
inline constexpr int kMaxRepliesPerDay = 1000;  // the largest cap a config may set

struct QuotaDecision {
  bool allowed = false;     // the reply may go out; it has been counted
  bool table_full = false;  // refused: a new address, and every address kept is at its cap
};

// Counts one reply to `address` at `now` unless the address already got
// `max_per_day` replies in the 24 hours before (or the table is full, see
// above); a cap of 0 counts nothing and allows every reply. Works on the
// state file `path`. False, with the reason, when the state cannot be read
// or saved.
bool take_reply(const std::string& path, std::string_view address, std::int64_t now,
                int max_per_day, QuotaDecision& decision, Error* error);

// Takes back, at `now`, a reply that take_reply counted at `when` but that
// was never handed to sendmail. False, with the reason, when the state
// cannot be read or saved.
bool give_back_reply(const std::string& path, std::string_view address, std::int64_t when,
                     std::int64_t now, Error* error);

}  // namespace quorimal::gateway
