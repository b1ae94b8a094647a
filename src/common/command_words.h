// The command words of a request, the one table both programs read them
// from. quorimal tells a command by the first letters of its word alone,
// whatever follows (SUBMIT is SUBSCRIBE). The gateway, which takes lines
// from a person's mail, hands quorimal only a line typed as a command: the
// word or an abbreviation of it, and no more than the command takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorimal {

enum class CommandCode : std::uint8_t {
  CMD_HELP = 0,
  CMD_INDEX = 1,
  CMD_FAQ = 2,
  CMD_SUB = 3,
  CMD_UNS = 4,
  CMD_QUERY = 5,
  CMD_QUIT = 6,
  CMD_DISCONNECT = 7,
  CMD_SET = 8,
  CMD_TEARLINE = 9,
  CMD_REV = 10,
  CMD_ADDRESS = 11,
  CMD_CONFIRM = 12,
  CMD_OTHER = 13,
};

// What may follow a command word on a line typed as that command.
enum class CommandArgument : std::uint8_t {
  kNothing,  // HELP, ?, INDEX, QUERY, QUIT, DISCONNECT
  kWord,     // FAQ, SUBSCRIBE, UNSUBSCRIBE: a list name, or nothing
  // ADDRESS: one word with an at sign. "Add me" on a line of its own is a
  // sentence, and would make every later command act for the address "me".
  kAddress,
  kNumber,  // CONFIRM: a confirmation number, or nothing
  // Never a line of its own: the tearline ends a request, and SET and
  // REVIEW are answered as not implemented; as first words they begin
  // ordinary sentences ("Set up ...", "Review the ...").
  kNotTyped,
};

struct CommandWord {
  std::string_view word;  // in full, in capitals
  std::size_t letters;    // how many of its first letters tell it
  CommandCode code;
  CommandArgument argument;
};

// In the order quorimal tests them; no word begins with two of them.
inline constexpr std::array<CommandWord, 14> kCommandWords{{
    {"HELP", 3, CommandCode::CMD_HELP, CommandArgument::kNothing},
    {"?", 1, CommandCode::CMD_HELP, CommandArgument::kNothing},
    {"INDEX", 3, CommandCode::CMD_INDEX, CommandArgument::kNothing},
    {"FAQ", 3, CommandCode::CMD_FAQ, CommandArgument::kWord},
    {"SUBSCRIBE", 3, CommandCode::CMD_SUB, CommandArgument::kWord},
    {"UNSUBSCRIBE", 3, CommandCode::CMD_UNS, CommandArgument::kWord},
    {"CONFIRM", 3, CommandCode::CMD_CONFIRM, CommandArgument::kNumber},
    {"QUERY", 3, CommandCode::CMD_QUERY, CommandArgument::kNothing},
    {"QUIT", 3, CommandCode::CMD_QUIT, CommandArgument::kNothing},
    {"DISCONNECT", 3, CommandCode::CMD_DISCONNECT, CommandArgument::kNothing},
    {"-", 1, CommandCode::CMD_TEARLINE, CommandArgument::kNotTyped},
    {"SET", 3, CommandCode::CMD_SET, CommandArgument::kNotTyped},
    {"REVIEW", 3, CommandCode::CMD_REV, CommandArgument::kNotTyped},
    {"ADDRESS", 3, CommandCode::CMD_ADDRESS, CommandArgument::kAddress},
}};

// quorimal reads at most this many bytes of a line as one command line; the
// rest of a longer line it reads as further lines.
inline constexpr std::size_t kMaxCommandLine = 255;

// The command quorimal takes `word` for: the first entry whose first
// letters (in any case) the word begins with; CMD_OTHER for none.
CommandCode command_code(std::string_view word);

// A confirmation number as quorimal gives them out: 8 hexadecimal digits,
// or 16 in secure mode; either case.
bool is_confirmation_number(std::string_view word);

// True when `line` is a command as a person types one: after optional
// blanks and tabs, a first word that is a command word or an abbreviation
// of one of at least three letters ("sub", "Subscr", "SUBSCRIBE"; "?"),
// in any case, followed by no more than the command takes (one word for a
// list name, a confirmation number, or nothing; for ADDRESS one word with
// an at sign), and all of
// it within kMaxCommandLine bytes. Words are split at blanks and tabs, as
// quorimal splits them. Trailing blanks and tabs count for nothing but the
// length.
bool is_typed_command(std::string_view line);

}  // namespace quorimal
