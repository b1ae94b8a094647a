// The activity log QUORIMAL.LOG: one line for every command, appended.
#pragma once

#include <string_view>

namespace quorimal {

class ActivityLog {
 public:
  // Appends "date  time  Userid: sender, command: word argument". A log that
  // cannot be written does not stop the command; the run warns once, so a
  // long request does not flood the gateway's log.
  void log_command(std::string_view sender, std::string_view word, std::string_view argument);

 private:
  bool warning_given_ = false;
};

}  // namespace quorimal
