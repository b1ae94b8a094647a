/*
 * Takes a recipient address apart into a command line and the plain address, and builds such
 * addresses for the opposite direction. Parsing narrows views of the recipient from the last '@'
 * to the first '+' to the first '-' after it, and the word found there decides which check the
 * argument must pass. The results are strings of their own, so they outlive the caller's text.
 * Building checks neither word nor argument, so its output parses back only if both would pass the
 * checks here.
 */
#include "gateway/address_command.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/command_words.h"
#include "gateway/list_name.h"

namespace quorimal::gateway {
namespace {

// The token of a hold notice: 32 hex digits.
bool is_approval_token(std::string_view token) {
  return token.size() == 32 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::optional<AddressCommand> address_command(std::string_view recipient) {
  const std::size_t at = recipient.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view local = recipient.substr(0, at);
  // The first delimiter starts the command, as the mail servers split it.
  const std::size_t delimiter = local.find(kAddressCommandDelimiter);
  if (delimiter == 0 || delimiter == std::string_view::npos) return std::nullopt;
  const std::string_view suffix = local.substr(delimiter + 1);
  // Only the first '-' ends the word, so a list name may contain more: "unsubscribe-my-list_2"
  // splits into "unsubscribe" and "my-list_2".
  const std::size_t dash = suffix.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view word = suffix.substr(0, dash);
  const std::string_view argument = suffix.substr(dash + 1);

  std::string command;
  std::string value(argument);
  if (equal_ignoring_case(word, "confirm") && is_confirmation_number(argument)) {
    command = "confirm";
    // Hex digits are folded to one case; list names keep the spelling of the address.
    for (char& c : value) c = fold_ascii(c);
  } else if (equal_ignoring_case(word, "subscribe") && is_list_name(argument)) {
    command = "subscribe";
  } else if (equal_ignoring_case(word, "unsubscribe") && is_list_name(argument)) {
    command = "unsubscribe";
  } else if ((equal_ignoring_case(word, "approve") || equal_ignoring_case(word, "discard")) &&
             is_approval_token(argument)) {
    command = equal_ignoring_case(word, "approve") ? "approve" : "discard";
    for (char& c : value) c = fold_ascii(c);
  } else {
    return std::nullopt;
  }
  return AddressCommand{command + " " + value, std::string(local.substr(0, delimiter)) +
                                                   std::string(recipient.substr(at))};
}

std::string command_address(std::string_view address, std::string_view command,
                            std::string_view argument) {
  const std::size_t at = address.rfind('@');
  // Without an '@' there is no place for a command, so the address comes back unchanged.
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, at)) + kAddressCommandDelimiter + std::string(command) +
         "-" + std::string(argument) + std::string(address.substr(at));
}

}  // namespace quorimal::gateway
