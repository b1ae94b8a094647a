#include "gateway/loop_guard.h"

#include <algorithm>

#include "gateway/mail_address.h"

namespace quorimal::gateway {
namespace {

std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// The keyword of a header value, before any ";" parameters or comment.
std::string keyword(std::string_view value) {
  const std::size_t end = value.find_first_of(";(");
  return lower_trimmed(value.substr(0, end));
}

// Words of the subjects that mail servers and autoresponders give their
// reports. Some old or broken ones send them with a real envelope sender
// and no report structure; the subject is then all that gives them away.
// A person is unlikely to use these words in a list request.
constexpr std::string_view kReportSubjects[] = {
    "undeliver",        "undelivered",      "returned mail",    "delivery status notification",
    "delivery failure", "failure delivery", "delivery failed",  "delivery has failed",
    "failure notice",   "mail delivery",    "not delivered",    "could not be delivered",
    "non-delivery",     "nondeliverable",   "non remis",        "delivery notification",
    "message delayed",  "delayed mail",     "delivery warning", "mail system error",
    "auto reply",       "auto-reply",       "autoreply",        "automatic reply",
    "out of office",
};

bool same_address(std::string_view a, std::string_view b) {
  return !a.empty() && lower_trimmed(a) == lower_trimmed(b);
}

}  // namespace

std::optional<std::string> reason_not_to_reply(const IncomingMessage& message,
                                               const SenderChoice& sender,
                                               const std::string& own_address) {
  // Whatever lies beyond the bound may be a report, so such mail is never
  // answered.
  if (message.too_complex) {
    return "MIME structure deeper than " + std::to_string(kMaxMimeDepth) + " levels or over " +
           std::to_string(kMaxMimeParts) + " parts";
  }
  if (sender.kind == SenderChoice::Kind::kNullPath) {
    return "empty envelope sender (" + sender.source + "): a bounce or an auto-reply";
  }

  for (const std::string& value : header_values(message, "Auto-Submitted")) {
    const std::string word = keyword(value);
    if (word != "no") return "Auto-Submitted: " + word;
  }
  for (const std::string& value : header_values(message, "Precedence")) {
    const std::string word = keyword(value);
    if (word == "bulk" || word == "list" || word == "junk" || word == "auto_reply")
      return "Precedence: " + word;
  }
  // Autoresponders that predate Auto-Submitted mark their mail like this.
  for (const char* name : {"X-Autoreply", "X-Autorespond"}) {
    if (!header_values(message, name).empty()) return std::string(name) + " header";
  }
  // Mail distributed by a mailing list is the list's traffic, not a request.
  if (!header_values(message, "List-Id").empty()) return "List-Id header: mailing-list traffic";

  if (message.has_delivery_status)
    return "a delivery or disposition report (" + message.mime_type + ")";

  const std::string subject = lower_trimmed(message.subject);
  for (const std::string_view words : kReportSubjects) {
    if (subject.find(words) != std::string::npos)
      return "subject of a delivery report or auto-reply";
  }

  for (const std::string& value : header_values(message, kLoopHeader)) {
    const std::string address = bare_address(value);
    if (same_address(address.empty() ? value : address, own_address))
      return "our own X-Loop header";
  }

  if (sender.kind == SenderChoice::Kind::kAddress) {
    if (is_mail_software_address(sender.address))
      return "sender " + sender.address + " is mail software";
    if (same_address(sender.address, own_address)) return "sender is the gateway's own address";
  }
  for (const char* name : {"From", "Sender"}) {
    const std::string address = bare_address(header_value(message, name));
    if (!address.empty() && is_mail_software_address(address)) {
      return std::string(name) + ": " + address + " is mail software";
    }
  }
  return std::nullopt;
}

}  // namespace quorimal::gateway
