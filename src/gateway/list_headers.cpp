/*
 * Builds the List-* header lines as text from a list name and mail addresses. list_headers checks
 * the name and the domain first, since both go into the List-Id as they stand, and only then
 * composes the four lines; addresses in mailto: links pass through mailto_address instead. On
 * failure the caller gets false, an error and an empty text.
 */
#include "gateway/list_headers.h"

#include <algorithm>

#include "common/ascii.h"
#include "gateway/address_command.h"
#include "gateway/list_name.h"

namespace quorimal::gateway {
namespace {

// The address as a mailto: URI writes it: characters with a meaning in a
// URI ('%', '?', '#', '&', '=', '/', and '<' '>' of the header) are
// percent-encoded.
std::string mailto_address(std::string_view address) {
  // '+' must stay as it is, since address commands put it between the local part and the command.
  static constexpr std::string_view kKept = "-._~!$'()*+,;:@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : address) {
    // A plain char may be negative for bytes from 0x80 up, and shifting it would index outside
    // kHex. As unsigned, 0xC3 gives 12 and 3, written "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace

bool list_headers(std::string_view list_name, std::string_view request_address,
                  bool address_commands, std::string& text, Error* error) {
  // Cleared before the first check, so that a failure never leaves the lines of an earlier call
  // behind.
  text.clear();
  if (!is_list_name(list_name)) {
    return set_error(error, 0,
                     "a list name for --list-headers is 1 to 64 letters, digits, '-' or '_', "
                     "not \"" +
                         std::string(list_name) + "\"");
  }
  const std::size_t at = request_address.rfind('@');
  if (at == std::string_view::npos || at + 1 == request_address.size())
    return set_error(error, 0, "--list-headers needs the request address: set from = local@domain");
  const std::string_view domain = request_address.substr(at + 1);
  // The domain stands unencoded between the List-Id's angle brackets, where a '>' or a line break
  // would end the field early.
  if (!std::all_of(domain.begin(), domain.end(),
                   [](char c) { return c == '.' || is_list_name_char(c); })) {
    return set_error(error, 0,
                     "the domain of from = " + std::string(request_address) +
                         " cannot name a list in List-Id: (letters, digits, '-' and '.' only)");
  }
  const std::string label = folded(list_name);
  const std::string name(list_name);
  // A button's mail carries its command in the Subject and, where the mail
  // server delivers them, in the address too, which then acts whatever the
  // client does to the Subject.
  const auto mailto = [&](std::string_view command) {
    // Only the address differs between the two forms; the Subject carries the command in both.
    const std::string address = address_commands ? command_address(request_address, command, name)
                                                 : std::string(request_address);
    // The name needs no encoding here: is_list_name has let through only characters that a URI
    // takes as they are.
    return "<mailto:" + mailto_address(address) + "?subject=" + std::string(command) + "%20" +
           name + ">";
  };
  text = "List-Id: " + name + " <" + label + "." + std::string(domain) + ">\n" +
         "List-Help: <mailto:" + mailto_address(request_address) + "?subject=help>\n" +
         "List-Subscribe: " + mailto("subscribe") + "\n" +
         "List-Unsubscribe: " + mailto("unsubscribe") + "\n";
  return true;
}

// Does not check the address, but a '>' or line feed in it comes out as "%3E" or "%0A" and cannot
// end the link or the line.
std::string list_post_header(std::string_view list_address) {
  return "List-Post: <mailto:" + mailto_address(list_address) + ">\n";
}

}  // namespace quorimal::gateway
