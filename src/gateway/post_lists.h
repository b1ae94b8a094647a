// Where posts meet quorimal's own list and key code: whether an address is
// a member, the members one after another, and the MAC that releases a held
// post. Everything the post code needs from lists/ and confirm/ goes
// through here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "lists/member_lines.h"

namespace quorimal::gateway {

// The file of the list `list_name` in the current directory (NAME.ml,
// matched without regard to case), or nothing with `error` set: ENOENT when
// there is no such list.
std::optional<std::string> list_file(std::string_view list_name, Error* error);

enum class Membership { kMember, kNotMember, kUnreadable };

// Whether one of `addresses` (empty ones are passed over) is a line of the
// list file `file`, as UNSUBSCRIBE matches: byte for byte once A to Z are
// folded, nothing trimmed. kUnreadable, with `error` set, when the file
// cannot be read to its end.
Membership find_member(const std::string& file, std::initializer_list<std::string_view> addresses,
                       Error* error);

// The lines of a list file, one after another; a line too long to be an
// address is passed over.
class MemberStream {
 public:
  bool open(const std::string& file, Error* error);
  // The next line, or false at the end (failed() tells a read error).
  bool next(std::string_view& line);
  bool failed() const { return lines_.failed(); }

 private:
  MemberLines lines_;
  std::string file_;
};

// The hex digits of the first eight bytes of HMAC-SHA-256 of `text` under
// the list directory's key (QUORIMAL.KEY, made when missing and `make_key` is
// set); nothing when
// there is no usable key (the key code tells why on standard error).
std::optional<std::string> directory_mac(std::string_view text, bool make_key);

// Whether two MACs are equal, in constant time.
bool same_mac(std::string_view a, std::string_view b);

}  // namespace quorimal::gateway
