// The header fields that tell mail clients what list a post came from and
// how to leave it (RFC 2919 List-Id, RFC 2369 List-Help, List-Subscribe,
// List-Unsubscribe). Whatever delivers the posts adds them; the commands
// they point at are Subjects the gateway carries out, and addresses too
// where the mail server delivers them (address_commands).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace quorimal::gateway {

// The four header lines, each ending in a line feed, for the list `list_name` (letters, digits, '-'
// and '_'; used as given in the Subjects, lower case in the List-Id) served at the request address
// `request_address` (a plain local@domain):
//   List-Id: NAME <name.DOMAIN>
//   List-Help: <mailto:ADDRESS?subject=help>
//   List-Subscribe: <mailto:ADDRESS?subject=subscribe%20NAME>
//   List-Unsubscribe: <mailto:ADDRESS?subject=unsubscribe%20NAME>
// With `address_commands`, the last two mail LOCAL+subscribe-NAME@DOMAIN
// and LOCAL+unsubscribe-NAME@DOMAIN, with the same Subjects. False, with
// why there are none, for a name or an address they cannot be made of.
bool list_headers(std::string_view list_name, std::string_view request_address,
                  bool address_commands, std::string& text, Error* error);

// "List-Post: <mailto:ADDRESS>" and a line feed, for the list's own address
// (a plain local@domain).
std::string list_post_header(std::string_view list_address);

}  // namespace quorimal::gateway
