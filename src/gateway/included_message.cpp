#include "gateway/included_message.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/ascii.h"

namespace quorimal::gateway {
namespace {

// Lines that Outlook's header block may take: From:, Sent:, To:, Cc: and
// Subject:, a long To: wrapped over a few lines.
constexpr std::size_t kMaxHeaderBlock = 12;

constexpr std::string_view kNoBreakSpace = "\xc2\xa0";

// The header names of Outlook's block in the languages it ships most. The
// block is told by three of them; To: and Cc: may be missing or many.
constexpr std::string_view kFromNames[] = {
    "From",
    "Von",
    "De",
    "Da",
    "Van",
    "Fr\xc3\xa5n",
    "Fra",
    "L\xc3\xa4hett\xc3\xa4j\xc3\xa4",
    "Od",
    "\xe5\xb7\xae\xe5\x87\xba\xe4\xba\xba",  // 差出人
};
constexpr std::string_view kDateNames[] = {
    "Sent",
    "Date",
    "Gesendet",
    "Datum",
    "Envoy\xc3\xa9",
    "Enviado",
    "Enviada",
    "Enviado el",
    "Enviado em",
    "Enviada em",
    "Fecha",
    "Inviato",
    "Data",
    "Verzonden",
    "Skickat",
    "Sendt",
    "Dato",
    "L\xc3\xa4hetetty",
    "P\xc3\xa4iv\xc3\xa4m\xc3\xa4\xc3\xa4r\xc3\xa4",
    "Wys\xc5\x82\x61no",
    "Odesl\xc3\xa1no",
    "\xe9\x80\x81\xe4\xbf\xa1\xe6\x97\xa5\xe6\x99\x82",  // 送信日時
};
constexpr std::string_view kSubjectNames[] = {
    "Subject",
    "Betreff",
    "Objet",
    "Asunto",
    "Oggetto",
    "Onderwerp",
    "Assunto",
    "\xc3\x84mne",
    "Emne",
    "Aihe",
    "Temat",
    "P\xc5\x99\x65\x64m\xc4\x9bt",
    "\xe4\xbb\xb6\xe5\x90\x8d",  // 件名
};

// Apple Mail's line above a forwarded message, and its translations.
constexpr std::string_view kForwardHeads[] = {
    "Begin forwarded message:",
    "Anfang der weitergeleiteten Nachricht:",
    "D\xc3\xa9\x62ut du message r\xc3\xa9\x65xp\xc3\xa9\x64i\xc3\xa9:",
    "Inicio del mensaje reenviado:",
    "Inizio messaggio inoltrato:",
    "Begin doorgestuurd bericht:",
    "In\xc3\xad\x63io da mensagem reencaminhada:",
};

// The verb of an attribution, "On Mon, ... Ann wrote:", which verb-second
// languages put before the name: "Am ... schrieb Ann:".
constexpr std::string_view kWroteWords[] = {
    "wrote",   "writes",    "schrieb", "a \xc3\xa9\x63rit", "escribi\xc3\xb3", "ha scritto",
    "schreef", "escreveu",  "skrev",   "kirjoitti",         "napisa\xc5\x82",  "napisa\xc5\x82(a)",
    "napsal",  "napsal(a)",
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Drops blanks and no-break spaces at the end, as French writes "De :".
std::string_view trim_end_spaces(std::string_view text) {
  for (;;) {
    if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
      text.remove_suffix(1);
    } else if (text.ends_with(kNoBreakSpace)) {
      text.remove_suffix(kNoBreakSpace.size());
    } else {
      return text;
    }
  }
}

// What a line ending in a colon holds before it, blanks and no-break
// spaces around it dropped ("Objet :" reads as "Objet:" does); nothing
// when the line does not end in a colon.
std::optional<std::string_view> text_before_final_colon(std::string_view line) {
  line = trim_end_spaces(trim(line));
  if (!line.ends_with(':')) return std::nullopt;
  return trim_end_spaces(line.substr(0, line.size() - 1));
}

// Whether a line is one of the heads, each of which ends in a colon.
bool is_one_of_heads(std::string_view line, const auto& heads) {
  const std::optional<std::string_view> text = text_before_final_colon(line);
  return text && std::any_of(std::begin(heads), std::end(heads), [&](std::string_view head) {
           return equal_ignoring_case(*text, head.substr(0, head.size() - 1));
         });
}

bool is_one_of(std::string_view text, const auto& names) {
  return std::any_of(std::begin(names), std::end(names),
                     [&](std::string_view name) { return equal_ignoring_case(text, name); });
}

// The name of a line "Name: value" (Outlook may write it bold, "*From:*"),
// or empty when the line has no such name.
std::string_view header_name(std::string_view line) {
  line = trim(line);
  while (!line.empty() && line.front() == '*') line.remove_prefix(1);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon > 40) return {};
  std::string_view name = trim_end_spaces(line.substr(0, colon));
  while (!name.empty() && name.back() == '*') name.remove_suffix(1);
  return trim_end_spaces(name);
}

bool is_blank_line(std::string_view line) { return trim_end_spaces(trim(line)).empty(); }

bool is_separator_line(std::string_view line) {
  line = trim(line);
  return line.size() >= 8 && line.starts_with("---") && line.ends_with("---") &&
         std::any_of(line.begin(), line.end(), [](char c) { return c != '-' && c != ' '; });
}

// A header line as a client writes one below a rule: a name of one word
// without digits, then a colon.
bool looks_like_header_line(std::string_view line) {
  const std::string_view name = header_name(line);
  return !name.empty() && name.size() <= 30 && std::none_of(name.begin(), name.end(), [](char c) {
    return c == ' ' || c == '\t' || (c >= '0' && c <= '9');
  });
}

bool is_rule_above_header(const std::vector<std::string_view>& lines, std::size_t at) {
  const std::string_view line = trim(lines[at]);
  return line.size() >= 10 && line.find_first_not_of('_') == std::string_view::npos &&
         at + 1 < lines.size() && looks_like_header_line(lines[at + 1]);
}

bool is_outlook_header_block(const std::vector<std::string_view>& lines, std::size_t at) {
  if (!is_one_of(header_name(lines[at]), kFromNames)) return false;
  bool date = false;
  bool subject = false;
  for (std::size_t i = at + 1; i < lines.size() && i <= at + kMaxHeaderBlock; ++i) {
    if (is_blank_line(lines[i])) break;
    const std::string_view name = header_name(lines[i]);
    date = date || is_one_of(name, kDateNames);
    subject = subject || is_one_of(name, kSubjectNames);
    if (date && subject) return true;
  }
  return false;
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (static_cast<unsigned char>(c) >= 0x80);
}

// An attribution: a line ending in a colon, holding a date or a time and
// the verb of one as a word of its own.
bool is_attribution(std::string_view line) {
  const std::optional<std::string_view> text = text_before_final_colon(line);
  if (!text || text->find_first_of("0123456789") == std::string_view::npos) return false;
  const std::string_view view = *text;
  return std::any_of(std::begin(kWroteWords), std::end(kWroteWords), [&](std::string_view word) {
    for (std::size_t at = 0; at + word.size() <= view.size(); ++at) {
      if (!equal_ignoring_case(view.substr(at, word.size()), word)) continue;
      const std::size_t after = at + word.size();
      if ((at == 0 || !is_letter(view[at - 1])) &&
          (after == view.size() || !is_letter(view[after])))
        return true;
    }
    return false;
  });
}

}  // namespace

bool quote_follows(const std::vector<std::string_view>& lines, std::size_t at) {
  for (std::size_t i = at + 1; i < lines.size(); ++i) {
    if (is_blank_line(lines[i])) continue;
    return trim(lines[i]).starts_with('>');
  }
  return false;
}

bool included_message_begins(const std::vector<std::string_view>& lines, std::size_t at) {
  const std::string_view line = lines[at];
  return is_separator_line(line) || is_one_of_heads(line, kForwardHeads) ||
         is_rule_above_header(lines, at) || is_outlook_header_block(lines, at) ||
         (is_attribution(line) && !quote_follows(lines, at));
}

}  // namespace quorimal::gateway
