// The addresses of a list that posts go out under: the list's own address
// (where members post, and what List-Post: and X-Loop: name) and the
// envelope sender of its posts, to which the members' mail servers send
// their bounces. Both come from a form in the settings, {list} standing
// for the list's name in lower case; without one, they are NAME@DOMAIN and
// NAME-bounces@DOMAIN in the domain of the request address (`from`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/gateway_config.h"

namespace quorimal::gateway {

// What stands in an address form for the list's name.
inline constexpr std::string_view kListPlaceholder = "{list}";

// Whether `form` holds {list} exactly once, in its local part, and is a
// plain address (is_safe_address) once a list's name stands there.
bool is_address_form(std::string_view form);

// A list's name as posts and their addresses use it: 1 to 64 letters,
// digits, '-' or '_'.
bool is_post_list_name(std::string_view name);

struct ListAddresses {
  std::string list;     // the list's own address, NAME@DOMAIN
  std::string bounces;  // the envelope sender of its posts
};

// The addresses of `list_name` (is_post_list_name) under `config`; nothing
// when a form is missing and `from` is not set, or when the result is not a
// plain address.
std::optional<ListAddresses> list_addresses(const GatewayConfig& config,
                                            std::string_view list_name);

}  // namespace quorimal::gateway
