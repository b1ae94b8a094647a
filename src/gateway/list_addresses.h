// The addresses of a list that posts go out under and its bounces come back
// to: the list's own address (where members post, and what List-Post: and
// X-Loop: name) and its bounce address, the envelope sender of its posts,
// to which the members' mail servers send their bounces and which the
// bounce mode (quorimal-gateway --bounces=LIST) reads; a probe goes out
// from the bounce address with +probe-TOKEN after its local part. Both come
// from a form in the settings, {list} standing for the list's name in lower
// case; without one, they are NAME@DOMAIN and NAME-bounces@DOMAIN in the
// domain of the request address (`from`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/gateway_config.h"
#include "gateway/list_name.h"

namespace quorimal::gateway {

// What stands in an address form for the list's name.
inline constexpr std::string_view kListPlaceholder = "{list}";

// Whether `form` holds {list} exactly once, in its local part, and is a
// plain address (is_safe_address) once a list's name stands there.
bool is_address_form(std::string_view form);

// The bounce address of `list_name` (is_list_name) under `config`; nothing
// when there is no bounce_address form and `from` is not set, or when the
// result is not a plain address.
std::optional<std::string> bounce_address(const GatewayConfig& config, std::string_view list_name);

struct ListAddresses {
  std::string list;     // the list's own address, NAME@DOMAIN
  std::string bounces;  // its bounce address, bounce_address()
};

// Both addresses of `list_name`; nothing when either cannot be made.
std::optional<ListAddresses> list_addresses(const GatewayConfig& config,
                                            std::string_view list_name);

}  // namespace quorimal::gateway
