/*
 * Builds the text of notice mails with LF line ends and hands them to send_mail. Both compose
 * functions start with notice_header, which stops short of the blank line so that content fields
 * can follow; kTextPart then brings those fields and the blank line, and body_lines the escaped
 * text. list_change_notice makes only a subject and a body, raw, since the escaping happens when
 * they are composed.
 */
#include "gateway/owner_notice.h"

#include <unistd.h>

#include <algorithm>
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
    // A last line without a line feed gets one, and a final line feed adds no empty line: "a\nb"
    // and "a\nb\n" both give "a\nb\n". An empty body gives nothing.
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

// The fields every notice starts with, up to MIME-Version:.
std::string notice_header(std::string_view from, std::string_view owner, std::string_view subject,
                          std::string_view reply_to, std::time_t now) {
  // The domain for the Message-ID: the part after the last '@'. Without an '@', rfind gives npos,
  // npos + 1 wraps to 0 and the whole of `from` is used.
  const std::string domain(from.substr(from.rfind('@') + 1));
  std::string header;
  // The addresses go in as they are, unlike the subject, so the caller must pass plain ones
  // without line feeds.
  header += "From: " + std::string(from) + "\n";
  header += "To: " + std::string(owner) + "\n";
  if (!reply_to.empty()) header += "Reply-To: " + std::string(reply_to) + "\n";
  header += "Subject: " + escape_for_log(subject, kSubjectLimit) + "\n";
  header += "Date: " + rfc5322_date(now) + "\n";
  // Time and process id together tell notices apart; two notices from one process in the same
  // second would share an id.
  header += "Message-ID: <quorimal-notice." + std::to_string(now) + "." +
            std::to_string(::getpid()) + "@" + domain + ">\n";
  header += "Auto-Submitted: auto-generated\n";
  header += "X-Loop: " + std::string(from) + "\n";
  header += "MIME-Version: 1.0\n";
  return header;
}

constexpr std::string_view kTextPart =
    "Content-Type: text/plain; charset=us-ascii\n"
    "Content-Transfer-Encoding: 7bit\n\n";

}  // namespace

std::string compose_owner_notice(std::string_view from, std::string_view owner,
                                 std::string_view subject, std::string_view body) {
  return notice_header(from, owner, subject, "", std::time(nullptr)) + std::string(kTextPart) +
         body_lines(body);
}

std::string compose_owner_notice_with_mail(std::string_view from, std::string_view owner,
                                           std::string_view subject, std::string_view body,
                                           std::string_view reply_to, std::string_view mail) {
  const std::time_t now = std::time(nullptr);
  // A boundary the attached mail does not hold.
  std::string boundary;
  // Counts up until the name occurs nowhere in the mail, so no line of it can end the attachment
  // early. The empty start value forces the first round, as find would report an empty string as
  // present.
  for (unsigned n = 0; boundary.empty() || mail.find(boundary) != std::string_view::npos; ++n)
    boundary = "=_quorimal_notice_" + std::to_string(n);
  // One byte of 0x80 or more makes the attachment 8bit; the cast is needed because char may be
  // signed.
  const bool eight_bit = std::any_of(mail.begin(), mail.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  std::string message = notice_header(from, owner, subject, reply_to, now);
  message += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n";
  message += "--" + boundary + "\n" + std::string(kTextPart) + body_lines(body);
  message += "\n--" + boundary + "\nContent-Type: message/rfc822\n";
  message += std::string("Content-Transfer-Encoding: ") + (eight_bit ? "8bit" : "7bit") + "\n";
  message += "Content-Disposition: attachment\n\n";
  message += mail;
  // The closing boundary must start on a line of its own, so a mail that ends mid-line gets a line
  // feed.
  if (!mail.empty() && mail.back() != '\n') message += '\n';
  message += "\n--" + boundary + "--\n";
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
    // A linear search keeps the lists in the order of their first change, each named once; upper
    // case makes "fans" and "Fans" one list.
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
