#include "gateway/loop_guard.h"

#include <glib.h>

#include <algorithm>

#include "common/ascii.h"
#include "gateway/gmime_support.h"
#include "gateway/mail_address.h"

namespace quorimal::gateway {
namespace {

std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return folded(s);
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
};

// The subjects out-of-office replies carry, as mail programs (Outlook and
// Exchange first) title them in their users' languages; written in lower
// case, matched against the Subject in lower case (ASCII letters, and the
// accented capitals of these words).
constexpr std::string_view kAutoReplySubjects[] = {
    // English
    "auto reply",
    "auto-reply",
    "autoreply",
    "automatic reply",
    "auto response",
    "out of office",
    "out of the office",
    // German
    "automatische antwort",
    "abwesenheitsnotiz",
    "abwesend:",
    // French
    "r\xc3\xa9ponse automatique",
    "absent du bureau",
    "absence du bureau",
    // Spanish
    "respuesta autom\xc3\xa1tica",
    "fuera de la oficina",
    // Italian
    "risposta automatica",
    "fuori sede",
    "fuori ufficio",
    // Dutch
    "automatisch antwoord",
    "afwezig:",
    "niet aanwezig:",
    // Portuguese
    "resposta autom\xc3\xa1tica",
    "fora do escrit\xc3\xb3rio",
    // Swedish
    "automatiskt svar",
    "fr\xc3\xa5nvaro:",
    // Danish and Norwegian
    "automatisk svar",
    "frav\xc3\xa6r:",
    "frav\xc3\xa6rende:",
    // Finnish
    "automaattinen vastaus",
    "poissa toimistolta",
    // Polish
    "odpowied\xc5\xba automatyczna",
    "automatyczna odpowied\xc5\xba",
    "poza biurem",
    // Czech
    "automatick\xc3\xa1 odpov\xc4\x9b\xc4\x8f",
    "mimo kancel\xc3\xa1\xc5\x99",
    // Japanese: 自動応答, 自動返信, 不在
    "\xe8\x87\xaa\xe5\x8b\x95\xe5\xbf\x9c\xe7\xad\x94",
    "\xe8\x87\xaa\xe5\x8b\x95\xe8\xbf\x94\xe4\xbf\xa1",
    "\xe4\xb8\x8d\xe5\x9c\xa8:",
};

// The Subject in lower case, accented capitals included ("RÉPONSE
// AUTOMATIQUE"); ASCII letters only when it is not UTF-8.
std::string lower_subject(std::string_view subject) {
  if (!g_utf8_validate(subject.data(), static_cast<gssize>(subject.size()), nullptr))
    return lower_trimmed(subject);
  const GCharPtr lower(g_utf8_strdown(subject.data(), static_cast<gssize>(subject.size())));
  return lower ? std::string(lower.get()) : lower_trimmed(subject);
}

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
  // Autoresponders that predate Auto-Submitted mark their mail like this;
  // Exchange marks its out-of-office replies (and other automatic mail)
  // with X-Auto-Response-Suppress, whatever the value.
  for (const char* name : {"X-Autoreply", "X-Autorespond", "X-Auto-Response-Suppress"}) {
    if (has_header(message, name)) return std::string(name) + " header";
  }
  // Mail distributed by a mailing list is the list's traffic, not a request.
  if (has_header(message, "List-Id")) return "List-Id header: mailing-list traffic";

  if (message.has_delivery_status)
    return "a delivery or disposition report (" + message.mime_type + ")";

  const std::string subject = lower_subject(message.subject);
  for (const std::string_view words : kReportSubjects) {
    if (subject.find(words) != std::string::npos) return "subject of a delivery report";
  }
  for (const std::string_view words : kAutoReplySubjects) {
    if (subject.find(words) != std::string::npos) return "subject of an automatic reply";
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
