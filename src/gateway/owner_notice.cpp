#include "gateway/owner_notice.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "common/ascii.h"
#include "gateway/reply_mail.h"

namespace quorimal::gateway {
namespace {

constexpr std::size_t kSubjectLimit = 200;
constexpr std::size_t kLineLimit = 900;

// `text` in printable ASCII: every other byte (but those `kept` names) as
// \xHH, a backslash as \\.
std::string plain_ascii(std::string_view text, std::string_view kept) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if ((byte >= 0x20 && byte < 0x7f) || kept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

// The body with every line cut to kLineLimit bytes and ending in a line feed.
std::string body_lines(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    out += body.substr(0, std::min(end, kLineLimit));
    out += '\n';
    body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
  }
  return out;
}

std::string rfc5322_date(std::time_t when) {
  std::tm local{};
  char text[64] = "";
  if (::localtime_r(&when, &local) != nullptr)
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
  return text;
}

}  // namespace

std::string compose_owner_notice(std::string_view from, std::string_view owner,
                                 std::string_view subject, std::string_view body) {
  std::string plain_subject = plain_ascii(subject, "");
  if (plain_subject.size() > kSubjectLimit) plain_subject.resize(kSubjectLimit);
  const std::time_t now = std::time(nullptr);
  const std::string domain(from.substr(from.rfind('@') + 1));
  std::string message;
  message += "From: " + std::string(from) + "\n";
  message += "To: " + std::string(owner) + "\n";
  message += "Subject: " + plain_subject + "\n";
  message += "Date: " + rfc5322_date(now) + "\n";
  message += "Message-ID: <quorimal-notice." + std::to_string(now) + "." +
             std::to_string(::getpid()) + "@" + domain + ">\n";
  message += "Auto-Submitted: auto-generated\n";
  message += "X-Loop: " + std::string(from) + "\n";
  message += "MIME-Version: 1.0\n";
  message += "Content-Type: text/plain; charset=us-ascii\n";
  message += "Content-Transfer-Encoding: 7bit\n\n";
  message += body_lines(plain_ascii(body, "\n\t"));
  return message;
}

bool send_owner_notice(const GatewayConfig& config, std::string_view from, std::string_view subject,
                       std::string_view body, Error* error) {
  if (config.owner.empty()) return true;
  return send_mail(config, config.owner, compose_owner_notice(from, config.owner, subject, body),
                   error);
}

NoticeText list_change_notice(std::string_view sender, const std::vector<ListChange>& changes) {
  NoticeText notice;
  std::vector<std::string> lists;
  std::string lines;
  for (const ListChange& change : changes) {
    std::string list = change.list;
    for (char& c : list) c = upper_ascii(c);
    bool named = false;
    for (const std::string& seen : lists) named = named || seen == list;
    if (!named) lists.push_back(list);
    switch (change.kind) {
      case ListChange::Kind::kSubscribed:
        lines += change.address + " subscribed to " + list + "\n";
        break;
      case ListChange::Kind::kUnsubscribed:
        lines += change.address + " unsubscribed from " + list + "\n";
        break;
      case ListChange::Kind::kDisconnected:
        lines += change.address + " disconnected from " + list + "\n";
        break;
    }
  }
  notice.subject = "List changes: ";
  for (std::size_t i = 0; i < lists.size(); ++i) notice.subject += (i > 0 ? ", " : "") + lists[i];
  notice.body = "A request mail from " + std::string(sender) + " changed the lists:\n\n" + lines;
  return notice;
}

}  // namespace quorimal::gateway
