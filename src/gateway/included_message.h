// Where a message that a mail client includes without quoting begins: the
// original of a reply or a forward that Outlook, Apple Mail, Android and
// webmail clients put below the sender's own text as it stands. From there
// on nothing is the sender's own text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorimal::gateway {

// True when an included message begins at `lines[at]`:
// - a separator line: dashes, words, dashes ("-----Original Message-----",
//   "-------- Original message --------", "---------- Forwarded message
//   ---------"), or "Begin forwarded message:" and its translations;
// - a rule of at least ten underscores directly above a header line;
// - Outlook's header block: a From: line followed, before an empty line and
//   within a few lines, by a Sent: or Date: line and a Subject: line, in
//   English, German, French, Spanish, Italian, Dutch, Portuguese, Swedish,
//   Danish, Norwegian, Finnish, Polish, Czech or Japanese;
// - an attribution that is followed by text that is not quoted, as Yahoo
//   and others include the original: a line ending in a colon that holds a
//   date or a time and the verb of an attribution ("On Mon, 16 Dec 2024 ...
//   Ann wrote:", "Am 16.12.2024 ... schrieb Ann:") in one of those
//   languages.
bool included_message_begins(const std::vector<std::string_view>& lines, std::size_t at);

// True when the next line after `at` that is not empty is quoted (begins
// with ">" after optional blanks).
bool quote_follows(const std::vector<std::string_view>& lines, std::size_t at);

}  // namespace quorimal::gateway
