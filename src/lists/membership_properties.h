// What every list update must leave behind, stated from the outside: given
// the list file's bytes before, the sender address and the direction, which
// bytes the list file may hold afterwards. The property test and the list
// update fuzz target both judge update_membership by it, so it does not
// share any code with the update itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"

namespace quorimal {

// The lines a list file holds, read as text: every CR byte is dropped
// wherever it stands, a Ctrl-Z (26) ends the file, and a last line without a
// line feed still counts. Empty lines are kept here.
inline std::vector<std::string> text_lines(std::string_view bytes) {
  std::size_t ctrl_z = bytes.find('\x1a');
  if (ctrl_z != std::string_view::npos) bytes = bytes.substr(0, ctrl_z);
  std::vector<std::string> lines;
  std::string line;
  for (char c : bytes) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Whether the update is refused and must touch no file: an address without
// an at sign; and for a subscription, an address a mail server could read as
// something other than one mailbox (a comma, a semicolon, a control character
// other than blank and tab, not exactly one at sign, or a first character
// other than blank and tab among | / : " \ -).
inline bool update_is_refused(std::string_view sender, bool unsubscribe) {
  if (sender.find('@') == std::string_view::npos) return true;
  if (unsubscribe) return false;
  std::size_t at_signs = 0;
  for (char c : sender) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '@') ++at_signs;
    if (c == ',' || c == ';' || byte == 127 || (byte < 32 && c != ' ' && c != '\t')) return true;
  }
  if (at_signs != 1) return true;
  const std::size_t first = sender.find_first_not_of(" \t");
  return first == std::string_view::npos ||
         std::string_view("|/:\"\\-").find(sender[first]) != std::string_view::npos;
}

// Describes the first property that `after` breaks, or returns an empty text
// when the update left what it must. A refused update (update_is_refused)
// leaves the file untouched; otherwise the new list is, in CR LF lines: the address
// first when subscribing, then every non-empty old line that does not match
// the address (equal after folding A-Z to a-z, nothing trimmed), in order,
// byte for byte.
inline std::string check_list_update(std::string_view before, std::string_view sender,
                                     bool unsubscribe, std::string_view after) {
  if (update_is_refused(sender, unsubscribe)) {
    if (after != before) return "the list changed for an address that must be refused";
    return {};
  }

  // The new file as CR LF lines; anything else is a broken line end.
  std::vector<std::string_view> written;
  std::string_view rest = after;
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) return "the last line does not end in CR LF";
    std::string_view line = rest.substr(0, end);
    if (line.find_first_of("\r\n") != std::string_view::npos)
      return "a line holds a CR or LF of its own";
    written.push_back(line);
    rest.remove_prefix(end + 2);
  }

  std::size_t first_member = 0;
  if (!unsubscribe) {
    if (written.empty() || written.front() != sender)
      return "the first line is not the sender address";
    first_member = 1;
  }
  for (std::size_t i = first_member; i < written.size(); ++i)
    if (equal_ignoring_case(written[i], sender))
      return "line " + std::to_string(i + 1) + " still matches the sender address";

  std::vector<std::string> survivors;
  for (std::string& line : text_lines(before))
    if (!line.empty() && !equal_ignoring_case(line, sender)) survivors.push_back(std::move(line));
  if (written.size() - first_member != survivors.size())
    return "the list has " + std::to_string(written.size() - first_member) + " other lines, not " +
           std::to_string(survivors.size());
  for (std::size_t i = 0; i < survivors.size(); ++i)
    if (written[first_member + i] != survivors[i])
      return "line " + std::to_string(first_member + i + 1) + " is not the old member it should be";
  return {};
}

}  // namespace quorimal
