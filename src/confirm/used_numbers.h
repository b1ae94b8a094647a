// The numbers of secure mode that have confirmed. A number confirms once:
// after it has subscribed its address it confirms nothing again, so a reply
// that quotes it, sent after the member left the list, does not put the
// member back. quorimal.con is only ever appended to and keeps its lines as
// they are, so the uses are kept apart, in QUORIMAL.USE: one line
// "NUMBER TIME" per number that confirmed, TIME being when the number was
// issued.
//
// The file is kept short. When it grows past kMaxUsedNumbersSize it is
// rewritten in one step without the numbers that have expired anyway, and,
// should more than kKeptUsedNumbers remain, without the oldest of them. Its
// first line "* TIME" then says that every number issued before TIME counts
// as used: a number dropped from the file never comes back to life, not even
// when the operator later gives numbers a longer lifetime.
#pragma once

#include <cstddef>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "platform/directory.h"

namespace quorimal {

inline constexpr const char* kUsedNumbersFile = "QUORIMAL.USE";
// About 18,000 lines.
inline constexpr std::size_t kMaxUsedNumbersSize = 512 * 1024;
inline constexpr std::size_t kKeptUsedNumbers = 8192;

// Looks `number` (as recorded: lower-case hex), issued at `issued`, up in
// the file of `dir`: `used` tells whether it has confirmed, or was issued
// before the file's horizon. A missing file holds no number. False, with
// `error` filled, when the file is there but could not be opened or read:
// nothing is known then.
bool find_number_use(Directory& dir, std::string_view number, long long issued, bool& used,
                     Error* error);

// Every use the file records, for a caller that asks about many numbers
// (the operator's list of the subscriptions still waiting).
class UsedNumbers {
 public:
  // Reads the file of `dir`; a missing one holds no number. False, with
  // `error` filled, for a file that is there but could not be read.
  bool read(Directory& dir, Error* error);
  // As find_number_use would tell.
  bool used(std::string_view number, long long issued) const;

 private:
  long long horizon_ = 0;
  std::set<std::pair<std::string, long long>> uses_;
};

// Adds `number`, issued at `issued`, to the file (crash-safely, see
// append_record), and keeps the file short: numbers issued more than
// `lifetime` seconds before `now` are dropped when it is rewritten (a
// rewrite that fails is told on the directory's error stream and tried
// again at the next use). False, with `error` filled, when the use could not
// be recorded.
bool record_number_use(Directory& dir, std::string_view number, long long issued, std::time_t now,
                       std::time_t lifetime, Error* error);

}  // namespace quorimal
