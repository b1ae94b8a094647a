/*
 * Scans an address once for its at signs and forbidden bytes, then judges its first character past
 * blanks and tabs.
 */
#include "common/mailbox.h"

namespace quorimal {

bool is_one_mailbox(std::string_view address) {
  std::size_t at_signs = 0;
  for (char c : address) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would otherwise count as below 32.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '@') ++at_signs;
    if (c == ',' || c == ';') return false;
    if ((byte < 32 && c != ' ' && c != '\t') || byte == 127) return false;
  }
  if (at_signs != 1) return false;
  const std::size_t first = address.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  return std::string_view("|/:\"\\-").find(address[first]) == std::string_view::npos;
}

}  // namespace quorimal
