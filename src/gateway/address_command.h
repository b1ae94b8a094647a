// Commands by address: mail to LOCAL+confirm-NUMBER@DOMAIN confirms NUMBER,
// to LOCAL+subscribe-LIST@DOMAIN and LOCAL+unsubscribe-LIST@DOMAIN
// subscribes or unsubscribes its sender, and to LOCAL+approve-TOKEN@DOMAIN
// or LOCAL+discard-TOKEN@DOMAIN releases or discards a held post, whatever
// the mail holds. The mail
// server hands the gateway the address a mail was delivered to (RECIPIENT:
// Postfix with recipient_delimiter = +, Exim with local_part_suffix = +*),
// so replying to a confirmation mail or pressing a list's button acts in
// any mail client, whatever it quotes or adds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorimal::gateway {

// The character between the request address's local part and its command.
inline constexpr char kAddressCommandDelimiter = '+';

struct AddressCommand {
  std::string command_line;  // "confirm 0660bd64", "subscribe fans", ...
  std::string base_address;  // the address without its command: LOCAL@DOMAIN
};

// The command `recipient` names, or nothing when it names none: a command
// word in any case, then "-" and a confirmation number (8 or 16 hex digits),
// a list name (1 to 64 letters, digits, '-' or '_') or a hold notice's token
// (32 hex digits).
std::optional<AddressCommand> address_command(std::string_view recipient);

// LOCAL+COMMAND-ARGUMENT@DOMAIN for the plain address LOCAL@DOMAIN.
std::string command_address(std::string_view address, std::string_view command,
                            std::string_view argument);

}  // namespace quorimal::gateway
