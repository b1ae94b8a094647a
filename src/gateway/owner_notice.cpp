#include "gateway/owner_notice.h"

#include <unistd.h>

#include <ctime>

#include "common/ascii.h"
#include "gateway/gateway_log.h"
#include "gateway/reply_mail.h"

namespace quorimal::gateway {
namespace {

constexpr std::size_t kSubjectLimit = 200;
constexpr std::size_t kLineLimit = 900;

// The body in printable ASCII (escape_for_log), every line cut to
// kLineLimit bytes and ending in a line feed.
std::string body_lines(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    out += escape_for_log(body.substr(0, end), kLineLimit);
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
  const std::string plain_subject = escape_for_log(subject, kSubjectLimit);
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
  message += body_lines(body);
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
