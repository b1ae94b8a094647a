// What a mail client makes of a request, taken apart again: the commands a
// subscriber typed, without the prose around them, the mail they quote or
// forward, their signature, or the footer their mail service added; and
// the Subject as the command when the body holds none (mailto: links and
// unsubscribe buttons put the command there).
#pragma once

#include <string>
#include <string_view>

namespace quorimal::gateway {

struct CommandText {
  // The command lines to hand to quorimal, each ending in a line feed;
  // every one is a typed command (is_typed_command).
  std::string lines;
  // Lines of the sender's own text left out as not being commands.
  int skipped = 0;
};

// The commands of a body already normalized (normalize_command_text) and of
// the decoded Subject:
// - Inline OpenPGP armour is removed first (without_clearsign_armour).
// - The sender's own text ends at a signature separator ("--", with or
//   without its trailing blank) or any other line whose first word begins
//   with '-' (where quorimal stops reading), and at the head of a message a
//   client includes without quoting (included_message_begins).
// - Of the sender's own text, a line that is a typed command
//   (is_typed_command) is handed on as typed, less trailing blanks; every
//   other line that is not empty is skipped and counted. After QUIT nothing
//   more is read.
// - Quoted lines (a ">" after optional blanks) and the included message are
//   not the sender's. The one exception: a line there whose words are
//   exactly "confirm" and a confirmation number becomes "confirm NUMBER",
//   once per number (not at all when the sender's own lines confirm it).
// - The attribution of a quote ("On ... wrote:": one or two lines directly
//   above quoted lines, the last ending in ':') is left out, uncounted,
//   unless one of them is a command.
// - When that gives no command line, the Subject stands in: "confirm
//   NUMBER" when it holds a confirmation number, else the Subject without
//   reply and forward prefixes ("Re:", "AW:", "SV:", "Fwd:", "WG:", ...)
//   and "[tags]" in front, cut to 255 bytes, when that is a typed command.
//   A Subject that is not one counts as a skipped line when the body has no
//   text of the sender's at all.
CommandText command_text(std::string_view normalized_body, std::string_view subject);

// The first confirmation number quorimal gave out in a reply (its line
// "  confirm NUMBER"), or empty.
std::string confirmation_number_in_reply(std::string_view reply_text);

// The request's Subject for a reply that gave out a confirmation number:
// "(confirm NUMBER)" added, any earlier one removed, so that replying to
// the reply confirms through the Subject.
std::string subject_with_confirmation(std::string_view subject, std::string_view number);

// The request's Subject for a reply that gave out no number: any
// "(confirm NUMBER)" removed, so that a reply to the reply does not confirm
// again.
std::string subject_without_confirmation(std::string_view subject);

}  // namespace quorimal::gateway
