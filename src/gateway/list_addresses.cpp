#include "gateway/list_addresses.h"

#include <algorithm>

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

}  // namespace

bool is_address_form(std::string_view form) {
  const std::size_t at = form.find(kListPlaceholder);
  if (at == std::string_view::npos || form.find(kListPlaceholder, at + 1) != std::string_view::npos)
    return false;
  const std::size_t domain = form.rfind('@');
  if (domain == std::string_view::npos || at > domain) return false;
  return is_safe_address(filled(form, "x"));
}

bool is_post_list_name(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
  });
}

std::optional<ListAddresses> list_addresses(const GatewayConfig& config,
                                            std::string_view list_name) {
  if (!is_post_list_name(list_name)) return std::nullopt;
  std::string domain;
  const std::size_t at = config.reply_from.rfind('@');
  if (at != std::string::npos) domain = config.reply_from.substr(at);
  const auto address = [&](const std::string& form,
                           std::string_view suffix) -> std::optional<std::string> {
    std::string result;
    if (!form.empty()) {
      result = filled(form, list_name);
    } else if (!domain.empty()) {
      result = filled(std::string(kListPlaceholder) + std::string(suffix) + domain, list_name);
    }
    if (!is_safe_address(result)) return std::nullopt;
    return result;
  };
  auto list = address(config.list_address, "");
  auto bounces = address(config.bounce_address, "-bounces");
  if (!list || !bounces) return std::nullopt;
  return ListAddresses{std::move(*list), std::move(*bounces)};
}

}  // namespace quorimal::gateway
