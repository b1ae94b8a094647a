#include "gateway/sender.h"

#include "gateway/mail_address.h"

namespace quorimal::gateway {
namespace {

SenderChoice from_path(const std::string& value, const char* source) {
  if (is_null_path(value)) return {SenderChoice::Kind::kNullPath, "", source};
  std::string address = bare_address(value);
  // A path the address parser cannot read is kept as it is, so that the
  // safety check can refuse it by name instead of the header being skipped.
  if (address.empty()) address = value;
  return {SenderChoice::Kind::kAddress, address, source};
}

}  // namespace

SenderChoice choose_sender(const std::optional<std::string>& envelope_sender, const IncomingMessage& message) {
  if (envelope_sender) return from_path(*envelope_sender, "envelope");

  const std::vector<std::string> return_paths = header_values(message, "Return-Path");
  // The last mail server to handle the message adds Return-Path: at the top,
  // so the first one is the envelope sender of the final delivery.
  if (!return_paths.empty()) return from_path(return_paths.front(), "Return-Path");

  for (const char* name : {"Reply-To", "From"}) {
    const std::string value = header_value(message, name);
    if (value.empty()) continue;
    std::string address = bare_address(value);
    if (!address.empty()) return {SenderChoice::Kind::kAddress, address, name};
  }
  return {};
}

}  // namespace quorimal::gateway
