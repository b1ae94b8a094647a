// The activity log QUORIMAL.LOG: one line for every command, appended.
#pragma once

#include <string>
#include <string_view>

#include "platform/text_writer.h"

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

// Many lines at once, for the operator's commands that act on many
// addresses in one go: the log is opened once, every line gets the time of
// open(), and the lines go out in large writes. The caller holds the
// directory's lock, so no run's lines come between them.
class ActivityLogLines {
 public:
  // Returns 0 or the errno.
  int open();
  void add(std::string_view sender, std::string_view word, std::string_view argument);
  // Returns 0 when every line reached the file, else the errno.
  int close();

 private:
  TextWriter file_;
  std::string stamp_;
};

}  // namespace quorimal
