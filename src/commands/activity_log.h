// The activity log QUORIMAL.LOG: one line for every command, appended.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/directory.h"
#include "platform/text_writer.h"

namespace quorimal {

class ActivityLog {
 public:
  // Appends "date  time  Userid: sender, command: word argument" to the log
  // of `dir`, stamped with the directory's clock. A log that cannot be
  // written does not stop the command; the run warns once on the
  // directory's error stream, so a long request does not flood the
  // gateway's log.
  void log_command(Directory& dir, std::string_view sender, std::string_view word,
                   std::string_view argument);

 private:
  bool append_line(Directory& dir, std::string_view sender, std::string_view word,
                   std::string_view argument);

  TextWriter file_{4096};  // the log, open from the first line on
  std::string line_;       // the line being written
  std::string stamp_;      // the stamp of `stamped_`
  std::time_t stamped_ = 0;
  bool warning_given_ = false;
};

// Many lines at once, for the operator's commands that act on many
// addresses in one go: the log is opened once, every line gets the time of
// open(), and the lines go out in large writes. The caller holds the
// directory's lock, so no run's lines come between them.
class ActivityLogLines {
 public:
  bool open(Directory& dir, Error* error);
  void add(std::string_view sender, std::string_view word, std::string_view argument);
  // False, with `error` filled, when a line did not reach the file.
  bool close(Error* error);

 private:
  TextWriter file_;
  std::string stamp_;
};

}  // namespace quorimal
