// The gateway's own log: one line for every mail it is given (who sent it,
// to which address, and what became of it: answered, dropped and why, or
// failed with which exit status), and quorimal's warnings beside it. The
// lines are appended to the file the settings name; without one they go to
// syslog (facility mail), and where no syslog daemon takes them (a minimal
// host runs none), to standard error, which the mail server keeps with the
// delivery. A line is never dropped without trying the next of these.
//
// Everything in a line may come from a stranger's mail, so every field is
// cut to a bounded length and every byte that is not printable ASCII is
// written as \xHH: no line break, terminal control sequence or invalid byte
// reaches the log as it stood.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/unique_fd.h"
#include "gateway/outcome.h"

namespace quorimal::gateway {

// Longest text one field of a log line keeps, escapes included; and the
// longest line the log is ever given, without its time stamp.
inline constexpr std::size_t kLogFieldLimit = 256;
inline constexpr std::size_t kLogLineLimit = 1000;

// `text` with a backslash written as \\ and every byte outside printable
// ASCII (below 32, 127 and above) as \xHH, cut to at most `limit` bytes
// (never inside an escape) with "..." marking a cut.
std::string escape_for_log(std::string_view text, std::size_t limit = kLogFieldLimit);

// The part of a log line that names the mail:
// "sender=<ann@example.org> recipient=<lists@example.org>"; "sender=(none)"
// when the mail server gave no envelope sender.
std::string mail_label(const std::optional<std::string>& sender, std::string_view recipient);

// What became of a mail, as the log says it: "answered", "dropped: WHY",
// "carried out, reply withheld: WHY" or "failed with exit status N: WHY".
std::string outcome_text(const Outcome& outcome);

// The local time as the log file writes it: "2024-05-01 13:45:00 +0200".
std::string log_time(std::time_t when);

// Where the local syslog daemon takes lines.
inline constexpr const char* kSyslogSocket = "/dev/log";

class GatewayLog {
 public:
  // Lines go to the syslog socket at `syslog_socket`, or, when it takes
  // none, to the stream `fallback_fd` (left open).
  explicit GatewayLog(int fallback_fd = STDERR_FILENO, std::string syslog_socket = kSyslogSocket);

  // Appends to the file at `path` from now on (created with mode 0640 when
  // missing, never through a symbolic link, and only when it is a regular
  // file with one link). False, with the reason, when it cannot be opened:
  // the operator asked for that file, so the caller stops there.
  bool open_file(const std::string& path, Error* error);

  // Writes one line: "<label> <event>", the event escaped and cut so that
  // the line keeps to kLogLineLimit (the label comes from mail_label, or
  // is empty). With a file, the line starts with the time and goes out in a
  // single write, so that lines of gateways running at once do not mix; a
  // file that cannot be written passes the line to syslog. Returns true
  // when the line went to the fallback stream, as "quorimal-gateway: LINE".
  bool write(int priority, std::string_view label, std::string_view event);

 private:
  // Sends one line to syslog as "quorimal-gateway[PID]", facility mail.
  // False when no daemon takes it.
  bool send_to_syslog(int priority, const std::string& line);

  UniqueFd file_;
  int fallback_fd_;
  std::string syslog_socket_;
  UniqueFd syslog_;
  bool syslog_tried_ = false;
};

}  // namespace quorimal::gateway
