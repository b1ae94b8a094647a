#include "gateway/sender.h"

#include "gateway/mail_address.h"

namespace quorimal::gateway {
namespace {

// An envelope path is one address, optionally in angle brackets, and is
// taken literally: it is not parsed like a header of display names and
// lists, which would quietly make something else of a malformed one. What
// is left goes to the safety check as it is.
SenderChoice from_path(std::string_view value, const char* source) {
  if (is_null_path(value)) return {SenderChoice::Kind::kNullPath, "", source};
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.size() >= 2 && value.front() == '<' && value.back() == '>')
    value = value.substr(1, value.size() - 2);
  return {SenderChoice::Kind::kAddress, std::string(value), source};
}

}  // namespace

SenderChoice choose_sender(const std::optional<std::string>& envelope_sender,
                           const IncomingMessage& message) {
  if (envelope_sender) return from_path(*envelope_sender, "envelope");

  const std::vector<std::string> return_paths = header_values(message, "Return-Path");
  // The last mail server to handle the message adds Return-Path: at the top,
  // so the first one is the envelope sender of the final delivery.
  if (!return_paths.empty()) return from_path(return_paths.front(), "Return-Path");

  for (const char* name : {"Reply-To", "From"}) {
    const std::string value = header_value(message, name);
    if (value.empty()) continue;
    // A mail program shows an internationalised domain decoded; replies
    // go to its ASCII form, which mail servers route.
    std::string address = ascii_domain_form(bare_address(value));
    if (!address.empty()) return {SenderChoice::Kind::kAddress, address, name};
  }
  return {};
}

}  // namespace quorimal::gateway
