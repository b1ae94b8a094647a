#include "gateway/gateway_log.h"

#include <fcntl.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>

#include "common/file_io.h"

namespace quorimal::gateway {

std::string escape_for_log(std::string_view text, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr std::string_view kCut = "...";
  // Where the text may be cut with room left for the mark: never inside
  // an escape.
  const std::size_t cut_room = limit > kCut.size() ? limit - kCut.size() : 0;
  std::size_t cut_at = 0;
  std::string out;
  out.reserve(std::min(limit, 4 * text.size()) + 4);
  for (const char c : text) {
    if (out.size() <= cut_room) cut_at = out.size();
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
    if (out.size() > limit) {
      out.resize(cut_at);
      out += kCut.substr(0, limit - cut_at);
      return out;
    }
  }
  return out;
}

std::string mail_label(const std::optional<std::string>& sender, std::string_view recipient) {
  std::string label = sender ? "sender=<" + escape_for_log(*sender) + ">" : "sender=(none)";
  label += " recipient=<" + escape_for_log(recipient) + ">";
  return label;
}

std::string outcome_text(const Outcome& outcome) {
  if (outcome.status == kExitOk && outcome.replied)
    return outcome.reason.empty() ? "answered" : "answered; " + outcome.reason;
  if (outcome.status == kExitOk && outcome.withheld)
    return "carried out, reply withheld: " + outcome.reason;
  if (outcome.status == kExitOk) return "dropped: " + outcome.reason;
  return "failed with exit status " + std::to_string(outcome.status) + ": " + outcome.reason;
}

std::string log_time(std::time_t when) {
  std::tm local{};
  char text[64];
  if (::localtime_r(&when, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0) {
    return "-";
  }
  return text;
}

std::optional<std::string> GatewayLog::open_file(const std::string& path) {
  UniqueFd fd(open_regular_file(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640));
  if (!fd) {
    return "cannot open log file " + path + ": " + open_error_text(errno);
  }
  file_ = std::move(fd);
  return std::nullopt;
}

void GatewayLog::write(int priority, std::string_view label, std::string_view event) {
  // The label is made of escaped, bounded fields already (mail_label);
  // escaping it again would double its backslashes.
  std::string line(label);
  line += ' ';
  line += escape_for_log(event, kLogLineLimit > line.size() ? kLogLineLimit - line.size() : 0);
  if (file_) {
    const std::string stamped = log_time(std::time(nullptr)) + " " + line + "\n";
    // One write with O_APPEND: the line lands whole at the end of the file.
    if (write_all(file_.get(), stamped.data(), stamped.size())) return;
  }
  // No file, or one that cannot be written: a log failure must not fail the
  // delivery it records, and the line is not lost.
  syslog(priority, "%s", line.c_str());
}

}  // namespace quorimal::gateway
