// Whether an address can stand on a list line as one mailbox. Mail servers
// read list files as lists of recipients (an alias ":include:" of a list file
// delivers a post to every member): a line holding a comma or a semicolon
// expands to several recipients, and a line that begins with "|", "/" or
// ":include:" is a command, a file or another include to them. A
// subscription must never store such a line.
#pragma once

#include <string_view>

namespace quorimal {

// True when `address` holds exactly one at sign; no comma, semicolon or
// control character (below 32, or 127) other than blank and tab; and does
// not begin, after blanks and tabs, with '|', '/', ':', '"', '\\' or '-'.
// Nothing else is checked: other bytes, blanks within and trailing blanks
// stay what they are.
bool is_one_mailbox(std::string_view address);

}  // namespace quorimal
