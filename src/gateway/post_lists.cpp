/*
 * Resolves list names to files, looks addresses up in them, streams their lines and makes short
 * keyed MACs. The name list_file returns is what find_member and MemberStream::open can take. A
 * file that cannot be read is kept apart from a negative answer: find_member has its own result
 * for it, while a MemberStream's caller must ask failed() once next() returns false.
 */
#include "gateway/post_lists.h"

#include <cerrno>
#include <cstring>

#include "confirm/confirmation_key.h"
#include "confirm/keyed_hash.h"
#include "lists/address_match.h"
#include "lists/list_reader.h"
#include "platform/file_name.h"

namespace quorimal::gateway {

std::optional<std::string> list_file(std::string_view list_name, Error* error) {
  const auto name = resolve_file_name(std::string(list_name) + ".ml");
  if (!name || !name->exists) {
    set_error(error, ENOENT, "there is no list " + std::string(list_name));
    return std::nullopt;
  }
  return name->name;
}

// Each address gets a fresh reader and a pass from the top of the file. If all addresses are
// empty, the file is never opened and the answer is kNotMember.
Membership find_member(const std::string& file, std::initializer_list<std::string_view> addresses,
                       Error* error) {
  for (const std::string_view address : addresses) {
    if (address.empty()) continue;
    const AddressMatch match(address);
    ListReader reader;
    // Cleared so that a failed open that sets no errno is reported as EIO, not as a stale error.
    errno = 0;
    if (!reader.open(file.c_str())) {
      const int number = errno != 0 ? errno : EIO;
      set_error(error, number, "cannot open " + file + ": " + std::strerror(number));
      return Membership::kUnreadable;
    }
    std::string_view bytes;
    bool line_ends = false;
    for (;;) {
      const ListReader::Part part = reader.next(match, bytes, line_ends);
      // Only a whole line may match; a piece of an overlong line is never compared, even if its
      // bytes equal the address.
      if (part == ListReader::Part::kLine && match.matches(bytes)) return Membership::kMember;
      if (part == ListReader::Part::kEnd) break;
    }
    // A read error also leaves the loop, so without this check an unread member would count as
    // kNotMember.
    if (reader.failed()) {
      set_error(error, reader.error(),
                "cannot read " + file + ": " + std::strerror(reader.error()));
      return Membership::kUnreadable;
    }
  }
  return Membership::kNotMember;
}

bool MemberStream::open(const std::string& file, Error* error) {
  errno = 0;
  file_ = file;
  if (lines_.open(file)) return true;
  const int number = errno != 0 ? errno : EIO;
  return set_error(error, number, "cannot open " + file + ": " + std::strerror(number));
}

bool MemberStream::next(std::string_view& line) {
  bool line_ends = false;
  for (;;) {
    switch (lines_.next(line, line_ends)) {
      case MemberLines::Part::kLine:
        return true;
      case MemberLines::Part::kPiece:
        continue;
      case MemberLines::Part::kEnd:
        return false;
    }
  }
}

std::optional<std::string> directory_mac(std::string_view text, bool make_key) {
  const std::optional<ConfirmationKey> key =
      load_confirmation_key(make_key ? KeyUse::kReadOrCreate : KeyUse::kRead);
  if (!key) return std::nullopt;
  Mac mac = hmac_sha256(key->bytes(), text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // High half first, two digits a byte: 0xA7 gives "a7", so eight bytes make 16 digits.
  for (std::size_t i = 0; i < 8; ++i) {
    hex += kHex[mac[i] >> 4];
    hex += kHex[mac[i] & 0x0F];
  }
  wipe_secret(mac);
  return hex;
}

bool same_mac(std::string_view a, std::string_view b) { return equal_in_constant_time(a, b); }

}  // namespace quorimal::gateway
