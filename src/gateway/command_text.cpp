#include "gateway/command_text.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "common/ascii.h"
#include "common/command_words.h"
#include "gateway/clearsigned_text.h"
#include "gateway/included_message.h"

namespace quorimal::gateway {
namespace {

// Room is left for " (confirm NUMBER)" within the reply's Subject bound.
constexpr std::size_t kMaxSubjectBase = 160;

constexpr std::string_view kNoBreakSpace = "\xc2\xa0";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return trim_end(text);
}

// Empty, or blanks, tabs and no-break spaces only (a client's empty
// paragraph).
bool is_blank_line(std::string_view line) {
  for (;;) {
    line = trim(line);
    if (!line.starts_with(kNoBreakSpace)) return line.empty();
    line.remove_prefix(kNoBreakSpace.size());
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold_ascii(c);
  return out;
}

// The words of a line, split where quorimal splits them: at blanks and tabs.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  while (true) {
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (line.empty()) return words;
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
}

// The number of a line whose words, after any quoting, are exactly
// "confirm" and a confirmation number.
std::optional<std::string> confirmation_in(std::string_view line) {
  while (!line.empty() && (is_blank(line.front()) || line.front() == '>')) line.remove_prefix(1);
  // Most lines fail at the first word: no list of words is made for them.
  static constexpr std::string_view kWord = "confirm";
  if (line.size() <= kWord.size() || !equal_ignoring_case(line.substr(0, kWord.size()), kWord) ||
      !is_blank(line[kWord.size()]))
    return std::nullopt;
  const std::vector<std::string_view> words = words_of(line.substr(kWord.size()));
  if (words.size() != 1 || !is_confirmation_number(words[0])) return std::nullopt;
  return lower(words[0]);
}

bool is_quoted(std::string_view line) { return trim(line).starts_with('>'); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t count = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    ++count;
  lines.reserve(count + 1);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

enum class LineKind {
  kOwn,      // the sender's own text
  kBlank,    // nothing
  kQuoted,   // quoted, or part of a message included without quoting
  kDropped,  // the attribution of a quote
};

struct Line {
  std::string_view text;
  LineKind kind;
};

// The body's lines up to where the sender's own text ends for quorimal, each
// marked; an included message's head is left out, its lines count as quoted.
std::vector<Line> classify(const std::vector<std::string_view>& raw) {
  std::vector<Line> lines;
  lines.reserve(raw.size());
  bool included = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string_view text = raw[i];
    if (included || is_quoted(text)) {
      lines.push_back({text, LineKind::kQuoted});
    } else if (is_blank_line(text)) {
      lines.push_back({text, LineKind::kBlank});
    } else if (included_message_begins(raw, i)) {
      included = true;
    } else if (trim(text).starts_with('-')) {
      // A signature separator or a tearline: quorimal reads no further,
      // and what follows is a signature or a footer.
      break;
    } else {
      lines.push_back({text, LineKind::kOwn});
    }
  }
  return lines;
}

bool is_command(std::string_view line) { return is_typed_command(trim_end(line)); }

// Marks the attribution above each quote ("On Mon, ... Ann wrote:", which
// some clients wrap onto a second line) as dropped.
void drop_attributions(std::vector<Line>& lines) {
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].kind != LineKind::kQuoted) continue;
    std::size_t last = i;  // the line above the quote, past blank lines
    while (last > 0 && lines[last - 1].kind == LineKind::kBlank) --last;
    if (last == 0 || lines[last - 1].kind != LineKind::kOwn) continue;
    --last;
    std::size_t first = last;
    while (first > 0 && lines[first - 1].kind == LineKind::kOwn) --first;
    if (last - first >= 2 || trim(lines[last].text).back() != ':') continue;
    const bool has_command = std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(first),
                                         lines.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                                         [](const Line& line) { return is_command(line.text); });
    if (has_command) continue;
    for (std::size_t j = first; j <= last; ++j) lines[j].kind = LineKind::kDropped;
  }
}

// The number of "confirm NUMBER" anywhere in a text, as the Subject of a
// reply to a confirmation mail holds it: "Re: subscribe fans (confirm
// 0660bd64)".
std::optional<std::string> confirmation_in_subject(std::string_view subject) {
  static constexpr std::string_view kWord = "confirm";
  for (std::size_t at = 0; at + kWord.size() <= subject.size(); ++at) {
    if (!equal_ignoring_case(subject.substr(at, kWord.size()), kWord)) continue;
    if (at > 0 && is_ascii_alnum(subject[at - 1])) continue;
    std::size_t number = at + kWord.size();
    if (number >= subject.size() || !is_blank(subject[number])) continue;
    while (number < subject.size() && is_blank(subject[number])) ++number;
    std::size_t after = number;
    while (after < subject.size() && is_ascii_alnum(subject[after])) ++after;
    const std::string_view word = subject.substr(number, after - number);
    if (is_confirmation_number(word)) return lower(word);
  }
  return std::nullopt;
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The Subject without what mail clients put in front of it: reply and
// forward prefixes in the common languages ("Re:", "AW:", "SV:", "Fwd:",
// "WG:", "TR:", "RV:", "Doorst:", "VS:", "Odp:", ...) and "[list tags]".
std::string_view strip_subject(std::string_view subject) {
  static constexpr std::string_view kPrefixes[] = {
      "re",  "fwd", "fw", "aw", "wg",   "sv",     "vs",  "vb",  "vl", "tr", "rv",
      "enc", "res", "r",  "i",  "antw", "doorst", "rif", "odp", "pd", "ynt"};
  for (;;) {
    subject = trim(subject);
    if (subject.starts_with('[')) {
      const std::size_t close = subject.find(']');
      if (close == std::string_view::npos) return subject;
      subject.remove_prefix(close + 1);
      continue;
    }
    bool stripped = false;
    for (const std::string_view prefix : kPrefixes) {
      if (subject.size() <= prefix.size() ||
          !equal_ignoring_case(subject.substr(0, prefix.size()), prefix))
        continue;
      const std::string_view rest = trim(subject.substr(prefix.size()));
      if (!rest.starts_with(':')) continue;
      subject = rest.substr(1);
      stripped = true;
      break;
    }
    if (!stripped) return subject;
  }
}

// The command a Subject gives, or empty.
std::string subject_command(std::string_view raw_subject) {
  std::string subject(raw_subject);
  for (char& c : subject) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  if (std::optional<std::string> number = confirmation_in_subject(subject))
    return "confirm " + *number;
  const std::string_view command = trim(cut_utf8(strip_subject(subject), kMaxCommandLine));
  return is_typed_command(command) ? std::string(command) : std::string();
}

// The text with every "(confirm NUMBER)" tag taken out.
std::string without_confirmation_tags(std::string_view subject) {
  static constexpr std::string_view kOpen = "(confirm ";
  std::string base;
  while (!subject.empty()) {
    const std::size_t open = subject.find(kOpen);
    if (open == std::string_view::npos) {
      base += subject;
      break;
    }
    std::size_t close = open + kOpen.size();
    while (close < subject.size() && is_hex_digit(subject[close])) ++close;
    const bool tag =
        close < subject.size() && subject[close] == ')' &&
        is_confirmation_number(subject.substr(open + kOpen.size(), close - open - kOpen.size()));
    base += subject.substr(0, tag ? open : open + 1);
    subject.remove_prefix(tag ? close + 1 : open + 1);
  }
  return base;
}

}  // namespace

CommandText command_text(std::string_view normalized_body, std::string_view subject) {
  const std::string body = without_clearsign_armour(normalized_body);
  const std::vector<std::string_view> raw = split_lines(body);
  std::vector<Line> lines = classify(raw);
  drop_attributions(lines);

  // Numbers the sender's own lines confirm: a quoted copy adds nothing.
  std::set<std::string> passed_on;
  for (const Line& line : lines) {
    if (line.kind != LineKind::kOwn || !is_command(line.text)) continue;
    if (std::optional<std::string> number = confirmation_in(line.text)) passed_on.insert(*number);
  }

  CommandText result;
  bool own_text = false;
  for (const Line& line : lines) {
    if (line.kind == LineKind::kOwn) {
      own_text = true;
      const std::string_view text = trim_end(line.text);
      if (!is_typed_command(text)) {
        ++result.skipped;
        continue;
      }
      result.lines += text;
      result.lines += '\n';
      // quorimal reads nothing after QUIT.
      if (command_code(words_of(text).front()) == CommandCode::CMD_QUIT) break;
    } else if (line.kind == LineKind::kQuoted) {
      std::optional<std::string> number = confirmation_in(line.text);
      if (number && passed_on.insert(*number).second) result.lines += "confirm " + *number + "\n";
    }
  }
  if (!result.lines.empty()) return result;

  if (std::string command = subject_command(subject); !command.empty()) {
    result.lines = command + "\n";
  } else if (!own_text && !trim(strip_subject(subject)).empty()) {
    // With no text of the sender's, the Subject is what they wrote.
    ++result.skipped;
  }
  return result;
}

std::string confirmation_number_in_reply(std::string_view reply_text) {
  static constexpr std::string_view kLead = "  confirm ";
  for (std::string_view line : split_lines(reply_text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kLead) && is_confirmation_number(line.substr(kLead.size())))
      return std::string(line.substr(kLead.size()));
  }
  return {};
}

std::string subject_with_confirmation(std::string_view subject, std::string_view number) {
  const std::string base = without_confirmation_tags(subject);
  std::string_view kept = trim(cut_utf8(trim(base), kMaxSubjectBase));
  if (kept.empty()) kept = "your request";
  return std::string(kept) + " (confirm " + std::string(number) + ")";
}

std::string subject_without_confirmation(std::string_view subject) {
  const std::string base = without_confirmation_tags(subject);
  if (base.size() == subject.size()) return std::string(subject);
  return std::string(trim(base));
}

}  // namespace quorimal::gateway
