// The plain text of an HTML mail part, for mail that comes without a
// text/plain part (some webmail clients send only HTML).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorimal::gateway {

// Only this much of an HTML part is parsed: commands stand at the top of a
// mail, and the parser's memory grows with its input.
inline constexpr std::size_t kMaxHtmlInput = 1024 * 1024;
// The text made from it stops here; quorimal is given less than this anyway.
inline constexpr std::size_t kMaxHtmlText = 128 * 1024;

// The text a reader sees in `html` (UTF-8; a part in another charset is
// converted before), one line per line of the rendered mail:
// - paragraphs, list items, table rows, headings and <br> end a line;
//   table cells are separated by a blank;
// - runs of white space (no-break spaces too) become one blank, except in
//   <pre>, whose lines are kept;
// - <head>, <script>, <style>, <template> and comments give no text;
// - every line inside a <blockquote> starts with "> ", once per level, as a
//   mail client quotes the mail it replies to in plain text;
// - <hr> becomes a line of underscores, as mail clients write a rule in
//   plain text.
// Lines hold no trailing blanks and end in a line feed. Input beyond
// kMaxHtmlInput is not parsed; text beyond kMaxHtmlText is left out.
// Empty when the parser cannot be loaded (html_parser_problem).
std::string html_to_text(std::string_view html);

// The HTML parser (libxml2) is loaded the first time this or html_to_text
// is called. Empty once it is loaded; else why it cannot be, for the log.
const std::string& html_parser_problem();

}  // namespace quorimal::gateway
