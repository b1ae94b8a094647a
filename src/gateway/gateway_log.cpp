#include "gateway/gateway_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

GatewayLog::GatewayLog(int fallback_fd, std::string syslog_socket)
    : fallback_fd_(fallback_fd), syslog_socket_(std::move(syslog_socket)) {}

bool GatewayLog::open_file(const std::string& path, Error* error) {
  UniqueFd fd(open_regular_file(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640));
  if (!fd) {
    return set_error(error, errno, "cannot open log file " + path + ": " + open_error_text(errno));
  }
  file_ = std::move(fd);
  return true;
}

bool GatewayLog::send_to_syslog(int priority, const std::string& line) {
  if (!syslog_tried_) {
    syslog_tried_ = true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (syslog_socket_.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, syslog_socket_.c_str(), syslog_socket_.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return false;
    syslog_ = std::move(fd);
  }
  if (!syslog_) return false;
  // The classic form every syslog daemon reads: "<PRI>Mmm dd hh:mm:ss
  // TAG[PID]: MESSAGE".
  std::tm local{};
  const std::time_t now = std::time(nullptr);
  char stamp[32] = "";
  if (::localtime_r(&now, &local) != nullptr)
    std::strftime(stamp, sizeof stamp, "%b %e %T", &local);
  const std::string datagram = "<" + std::to_string(LOG_MAIL | priority) + ">" + stamp +
                               " quorimal-gateway[" + std::to_string(::getpid()) + "]: " + line;
  ssize_t sent;
  do {
    sent = ::send(syslog_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(datagram.size());
}

bool GatewayLog::write(int priority, std::string_view label, std::string_view event) {
  // The label is made of escaped, bounded fields already (mail_label);
  // escaping it again would double its backslashes.
  std::string line(label);
  if (!line.empty()) line += ' ';
  line += escape_for_log(event, kLogLineLimit > line.size() ? kLogLineLimit - line.size() : 0);
  if (file_) {
    const std::string stamped = log_time(std::time(nullptr)) + " " + line + "\n";
    // One write with O_APPEND: the line lands whole at the end of the file.
    if (write_all(file_.get(), stamped.data(), stamped.size())) return false;
  }
  // No file, or one that cannot be written: a log failure must not fail the
  // delivery it records, and the line is not lost.
  if (send_to_syslog(priority, line)) return false;
  const std::string told = "quorimal-gateway: " + line + "\n";
  if (!write_all(fallback_fd_, told.data(), told.size())) {
    // Nowhere left to say it.
  }
  return true;
}

}  // namespace quorimal::gateway
