// What a mail client makes of a request, taken apart again: the command
// lines a subscriber wrote, without the mail they quoted, their signature,
// or the footer their mail service added; and the Subject as the command
// when the body holds none (mailto: links and unsubscribe buttons put the
// command there).
#pragma once

#include <string>
#include <string_view>

namespace quorimal::gateway {

// True when quorimal would take the first word of `line` for a command: its
// first three letters, in any case, are those of a command word (HELP,
// INDEX, FAQ, SUBSCRIBE, UNSUBSCRIBE, CONFIRM, QUERY, QUIT, DISCONNECT, SET,
// REVIEW, ADDRESS), or it begins with "?".
bool begins_with_command_word(std::string_view line);

// The command lines to hand to quorimal, from a body already normalized
// (normalize_command_text) and the decoded Subject:
// - Everything from a signature separator on ("--", with or without its
//   trailing blank) is left out.
// - Quoted lines (a ">" after optional blanks) are left out, and so is
//   everything after the head of a message a client includes unquoted (a
//   line like "-----Original Message-----", or a rule of underscores
//   followed by a header line such as "From: ..."). The one exception: a
//   quoted line whose words are exactly "confirm" and an eight-digit hex
//   number becomes "confirm NUMBER", once per number (not at all when the
//   subscriber's own lines already confirm it).
// - The attribution of a quote ("On ... wrote:": one or two lines directly
//   above quoted lines, the last ending in ':') is left out, unless one of
//   them begins with a command word.
// - When no line quorimal would read (it stops at a line whose first word
//   begins with '-') begins with a command word, the Subject stands in:
//   "confirm NUMBER" when it holds a confirmation number, else the Subject
//   without "Re:", "Fwd:", "Fw:", "AW:", "SV:", "WG:" prefixes and
//   "[tags]" in front, when that begins with a command word or the body is
//   empty. It is then the only command line, cut to 255 bytes.
// The result is normalized text: lines ending in a line feed.
std::string command_lines(std::string_view normalized_body, std::string_view subject);

// The first confirmation number quorimal gave out in a reply (its line
// "  confirm NUMBER"), or empty.
std::string confirmation_number_in_reply(std::string_view reply_text);

// The request's Subject for a reply that gave out a confirmation number:
// "(confirm NUMBER)" added, any earlier one removed, so that replying to
// the reply confirms through the Subject.
std::string subject_with_confirmation(std::string_view subject, std::string_view number);

}  // namespace quorimal::gateway
