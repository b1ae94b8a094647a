/*
 * Makes a list's addresses by putting its lower-case name into a form from the settings, or into a
 * form built from the domain of reply_from. Both public lookups go through address_of, which
 * checks the list name before and the finished address after filling. is_address_form tests a form
 * by filling it with a sample name.
 */
#include "gateway/list_addresses.h"

#include "common/ascii.h"
#include "gateway/mail_address.h"

namespace quorimal::gateway {
namespace {

std::string filled(std::string_view form, std::string_view name) {
  std::string address(form);
  const std::size_t at = address.find(kListPlaceholder);
  std::string lower(name);
  for (char& c : lower) c = fold_ascii(c);
  address.replace(at, kListPlaceholder.size(), lower);
  return address;
}

// The address of `list_name` from `form`, or from {list}SUFFIX and the
// domain of `from` when there is no form.
std::optional<std::string> address_of(const GatewayConfig& config, const std::string& form,
                                      std::string_view suffix, std::string_view list_name) {
  if (!is_list_name(list_name)) return std::nullopt;
  std::string result;
  if (!form.empty()) {
    result = filled(form, list_name);
  } else if (const std::size_t at = config.reply_from.rfind('@'); at != std::string::npos) {
    result =
        filled(std::string(kListPlaceholder) + std::string(suffix) + config.reply_from.substr(at),
               list_name);
  }
  // The result is still empty when there is neither a form nor an @ in reply_from, and must be
  // refused here.
  if (!is_safe_address(result)) return std::nullopt;
  return result;
}

}  // namespace

bool is_address_form(std::string_view form) {
  const std::size_t at = form.find(kListPlaceholder);
  if (at == std::string_view::npos || form.find(kListPlaceholder, at + 1) != std::string_view::npos)
    return false;
  const std::size_t domain = form.rfind('@');
  // In "a@{list}.org" the placeholder is at 2 and the @ at 1, so it is in the domain and refused.
  if (domain == std::string_view::npos || at > domain) return false;
  return is_safe_address(filled(form, "x"));
}

std::optional<std::string> bounce_address(const GatewayConfig& config, std::string_view list_name) {
  return address_of(config, config.bounce_address, "-bounces", list_name);
}

std::optional<ListAddresses> list_addresses(const GatewayConfig& config,
                                            std::string_view list_name) {
  std::optional<std::string> list = address_of(config, config.list_address, "", list_name);
  std::optional<std::string> bounces = bounce_address(config, list_name);
  if (!list || !bounces) return std::nullopt;
  return ListAddresses{std::move(*list), std::move(*bounces)};
}

}  // namespace quorimal::gateway
