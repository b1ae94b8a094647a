// The daily cap on replies to one address. Anyone can send the gateway a
// request in another's name; without a cap, a flood of forged requests
// makes the gateway mail a victim without end. The gateway answers one
// address at most `max_per_day` times in any 24 hours and drops the rest
// unprocessed.
//
// The state is the file GATEWAY.QTA in the list directory, read and
// replaced under the gateway's lock: one line per address that got a reply
// in the last 24 hours, "ADDRESS TIME TIME ...", times in seconds since
// 1970. It is replaced in one step (a new file, fsync, rename), and it stays
// bounded whatever the number of senders: expired times are dropped, and
// past kMaxQuotaAddresses addresses the one answered longest ago goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorimal::gateway {

inline constexpr const char* kQuotaFileName = "GATEWAY.QTA";
inline constexpr std::size_t kMaxQuotaAddresses = 10000;
inline constexpr int kMaxRepliesPerDay = 1000;  // the largest cap a config may set

struct QuotaDecision {
  bool allowed = false;  // the reply may go out; it has been counted
  int error = 0;         // errno when the state could not be saved; the mail is retried
};

// Counts one reply to `address` at `now` unless the address already got
// `max_per_day` replies in the 24 hours before; a cap of 0 counts nothing
// and allows every reply. Works on the state file `path`.
QuotaDecision take_reply(const std::string& path, std::string_view address, std::int64_t now,
                         int max_per_day);

}  // namespace quorimal::gateway
