#include "gateway/command_text.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "common/ascii.h"

namespace quorimal::gateway {
namespace {

// quorimal reads a longer line as several command lines.
constexpr std::size_t kMaxSubjectCommand = 255;
// Room is left for " (confirm NUMBER)" within the reply's Subject bound.
constexpr std::size_t kMaxSubjectBase = 160;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_hex_number(std::string_view word) {
  return word.size() == 8 && std::all_of(word.begin(), word.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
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
  const std::vector<std::string_view> words = words_of(line);
  if (words.size() != 2 || !equal_ignoring_case(words[0], "confirm") || !is_hex_number(words[1]))
    return std::nullopt;
  return lower(words[1]);
}

bool is_quoted(std::string_view line) {
  const std::string_view text = trim(line);
  return !text.empty() && text.front() == '>';
}

bool is_signature_separator(std::string_view line) { return trim(line) == "--"; }

// "Von: x", "De : x", "From: x": the first line of the header block a mail
// client writes above a message it includes without quoting.
bool looks_like_header_line(std::string_view line) {
  line = trim(line);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 30) return false;
  std::string_view name = line.substr(0, colon);
  if (name.back() == ' ') name.remove_suffix(1);
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    return is_blank(c) || (c >= '0' && c <= '9');
  });
}

// The line above a message included without quoting: "-----Original
// Message-----", "---------- Forwarded message ---------" in any language,
// or a rule of underscores directly above a header line.
bool is_included_message_head(std::string_view line, std::string_view next_line) {
  line = trim(line);
  if (line.size() >= 8 && line.substr(0, 3) == "---" && line.substr(line.size() - 3) == "---") {
    return std::any_of(line.begin(), line.end(), [](char c) { return c != '-' && c != ' '; });
  }
  return line.size() >= 10 && line.find_first_not_of('_') == std::string_view::npos &&
         looks_like_header_line(next_line);
}

enum class LineKind { kOwn, kBlank, kQuoted, kDropped };

struct Line {
  std::string_view text;
  LineKind kind;
};

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// The body's lines up to a signature separator, each marked as the
// sender's own, blank, or quoted (which includes a message included
// without quoting; its head line is left out).
std::vector<Line> classify(std::string_view body) {
  const std::vector<std::string_view> raw = split_lines(body);
  std::vector<Line> lines;
  bool in_included_message = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string_view text = raw[i];
    if (in_included_message) {
      lines.push_back({text, LineKind::kQuoted});
      continue;
    }
    if (is_signature_separator(text)) break;
    const std::string_view next = i + 1 < raw.size() ? raw[i + 1] : std::string_view();
    if (is_included_message_head(text, next)) {
      in_included_message = true;
    } else if (trim(text).empty()) {
      lines.push_back({text, LineKind::kBlank});
    } else {
      lines.push_back({text, is_quoted(text) ? LineKind::kQuoted : LineKind::kOwn});
    }
  }
  return lines;
}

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
    const bool has_command =
        std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(first),
                    lines.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                    [](const Line& line) { return begins_with_command_word(line.text); });
    if (has_command) continue;
    for (std::size_t j = first; j <= last; ++j) lines[j].kind = LineKind::kDropped;
  }
}

// True when a line that quorimal reads, before a line it stops at, is a
// command.
bool holds_command(std::string_view text) {
  for (const std::string_view line : split_lines(text)) {
    const std::string_view start = trim(line);
    if (start.empty()) continue;
    if (start.front() == '-') return false;
    if (begins_with_command_word(start)) return true;
  }
  return false;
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
    const std::string_view word = subject.substr(number, 8);
    const std::size_t after = number + word.size();
    if (is_hex_number(word) && (after == subject.size() || !is_ascii_alnum(subject[after])))
      return lower(word);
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
// forward prefixes in several languages and "[list tags]".
std::string_view strip_subject(std::string_view subject) {
  static constexpr std::string_view kPrefixes[] = {"re", "fwd", "fw", "aw", "sv", "wg"};
  for (;;) {
    subject = trim(subject);
    if (!subject.empty() && subject.front() == '[') {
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
      if (rest.empty() || rest.front() != ':') continue;
      subject = rest.substr(1);
      stripped = true;
      break;
    }
    if (!stripped) return subject;
  }
}

// The command a Subject gives, or empty.
std::string subject_command(std::string_view raw_subject, bool body_empty) {
  std::string subject(raw_subject);
  for (char& c : subject) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  if (std::optional<std::string> number = confirmation_in_subject(subject))
    return "confirm " + *number;
  const std::string_view stripped = strip_subject(subject);
  if (stripped.empty() || (!body_empty && !begins_with_command_word(stripped))) return {};
  return std::string(trim(cut_utf8(stripped, kMaxSubjectCommand)));
}

}  // namespace

bool begins_with_command_word(std::string_view line) {
  static constexpr std::string_view kWords[] = {"hel", "ind", "faq", "sub", "uns", "con",
                                                "que", "qui", "dis", "set", "rev", "add"};
  line = trim(line);
  if (line.empty()) return false;
  if (line.front() == '?') return true;
  const std::size_t word_end = std::min(line.find_first_of(" \t"), line.size());
  if (word_end < 3) return false;
  const std::string_view start = line.substr(0, 3);
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view word) { return equal_ignoring_case(start, word); });
}

std::string command_lines(std::string_view normalized_body, std::string_view subject) {
  std::vector<Line> lines = classify(normalized_body);
  drop_attributions(lines);

  // Numbers the sender's own lines confirm: a quoted copy adds nothing.
  std::set<std::string> passed_on;
  for (const Line& line : lines) {
    if (line.kind != LineKind::kOwn) continue;
    const std::vector<std::string_view> words = words_of(line.text);
    if (words.size() >= 2 && equal_ignoring_case(words[0], "confirm") && is_hex_number(words[1]))
      passed_on.insert(lower(words[1]));
  }

  std::string out;
  bool empty = true;
  for (const Line& line : lines) {
    switch (line.kind) {
      case LineKind::kOwn:
        empty = false;
        [[fallthrough]];
      case LineKind::kBlank:
        out += line.text;
        out += '\n';
        break;
      case LineKind::kQuoted:
        if (std::optional<std::string> number = confirmation_in(line.text)) {
          if (passed_on.insert(*number).second) {
            out += "confirm " + *number + "\n";
            empty = false;
          }
        }
        break;
      case LineKind::kDropped:
        break;
    }
  }
  if (holds_command(out)) return out;
  if (std::string command = subject_command(subject, empty); !command.empty())
    return command + "\n";
  return out;
}

std::string confirmation_number_in_reply(std::string_view reply_text) {
  static constexpr std::string_view kLead = "  confirm ";
  for (std::string_view line : split_lines(reply_text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() == kLead.size() + 8 && line.substr(0, kLead.size()) == kLead &&
        is_hex_number(line.substr(kLead.size())))
      return std::string(line.substr(kLead.size()));
  }
  return {};
}

std::string subject_with_confirmation(std::string_view subject, std::string_view number) {
  std::string base;
  // Drop the tag of an earlier confirmation: a Subject names one number.
  while (!subject.empty()) {
    const std::size_t open = subject.find("(confirm ");
    if (open == std::string_view::npos) {
      base += subject;
      break;
    }
    const bool tag = open + 18 <= subject.size() && is_hex_number(subject.substr(open + 9, 8)) &&
                     subject[open + 17] == ')';
    base += subject.substr(0, tag ? open : open + 1);
    subject.remove_prefix(tag ? open + 18 : open + 1);
  }
  std::string_view kept = trim(cut_utf8(trim(base), kMaxSubjectBase));
  if (kept.empty()) kept = "your request";
  return std::string(kept) + " (confirm " + std::string(number) + ")";
}

}  // namespace quorimal::gateway
