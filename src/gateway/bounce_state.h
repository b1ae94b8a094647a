// What the gateway remembers of the bounces of a list directory's posts: for
// each member a report named as failed for good, the distinct days it did so
// within the window, and when the member's one probe went out. A report
// only ever adds a day here; reaching the set number of days sends a probe
// (bounce_probe.h), and only the probe's own bounce removes the member.
//
// The state is the file GATEWAY.BNC in the list directory, read and written
// under the gateway's lock, and replaced in one step (a new file, forced
// onto the disk, renamed over the old one, the directory forced too), so a
// crash leaves the old state or the new one. Lines "LIST ADDRESS PROBE
// DAY,DAY,...": PROBE the time the probe went out (seconds since 1970; 0
// when none has), each DAY a day since 1970 (UTC). A line that does not
// parse is dropped.
//
// It stays bounded: an entry keeps at most kMaxBounceDays days, days older
// than the window go at every reading, so does an entry whose probe has not
// bounced within the window (the address works again), and the file holds
// at most kMaxBounceEntries entries. A new entry in a full table takes the
// place of the entry whose last failure is oldest among those with no probe
// out; when every entry has its probe out, the new failure is not kept (the
// caller logs it) until a probe bounces or expires. So a flood of reports
// can delay the cleaning of the list, never remove anyone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorimal::gateway {

inline constexpr const char* kBounceFileName = "GATEWAY.BNC";
inline constexpr std::size_t kMaxBounceEntries = 10000;
// The largest bounce_days and bounce_window a config may set.
inline constexpr int kMaxBounceDays = 30;
inline constexpr int kMaxBounceWindow = 365;
inline constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

struct BounceRules {
  int days = 3;     // bounce_days: days with failures that send a probe
  int window = 30;  // bounce_window: days a failure, and a probe, count
  std::int64_t now = 0;
};

struct BounceEntry {
  std::string list;                // the list's name, as the alias gives it
  std::string address;             // the member, as the report named it
  std::int64_t probe_time = 0;     // when the probe went out; 0: none has
  std::vector<std::int64_t> days;  // distinct days with failures, oldest first
};

struct BounceState {
  std::vector<BounceEntry> entries;
};

// Reads the state file at `path`, keeping what `rules` still count. A
// missing file is an empty state, and so is one that is not a plain file (a
// link or a directory planted there is replaced, never followed). Any other
// failure to read it fails: a state that forgot its marks would only delay
// a removal, but one read in part and saved would lose the rest.
bool load_bounce_state(const std::string& path, const BounceRules& rules, BounceState& state,
                       Error* error);

// Replaces the state file at `path` with `state` in one step.
bool save_bounce_state(const std::string& path, const BounceState& state, Error* error);

// The entry of `address` on `list` (letter case ignored in both), or null.
BounceEntry* find_bounce_entry(BounceState& state, std::string_view list, std::string_view address);

enum class Mark {
  kCounted,       // the day is counted; fewer than rules.days so far
  kProbeDue,      // rules.days reached and no probe out yet: send one
  kProbePending,  // the member's probe is out already: nothing more to do
  kNoRoom,        // the table is full of entries with their probes out
};

// Counts a permanent failure of `address` on `list` today.
Mark mark_bounce(BounceState& state, std::string_view list, std::string_view address,
                 const BounceRules& rules);

// Takes the entry of `address` on `list` out of the state, if there is one.
void forget_bounce_entry(BounceState& state, std::string_view list, std::string_view address);

}  // namespace quorimal::gateway
