/*
 * Answers questions about the list files and the key of the current directory by calling the list
 * and key code. A list's file name comes from list_file and is then handed to find_member or
 * MemberStream::open; find_list_members takes the bare list name instead. Failures come back as
 * errno numbers, with EIO standing in when a failed call left none. DirectoryKey needs a load that
 * gave kReady before mac is called.
 */
#include "gateway/list_access.h"

#include <cerrno>
#include <cstring>

#include "confirm/confirmation_key.h"
#include "confirm/keyed_hash.h"
#include "lists/address_match.h"
#include "lists/list_reader.h"
#include "lists/member_batch.h"

namespace quorimal::gateway {

// Returns the name that resolve found, which may differ in letter case from the one asked for.
std::optional<std::string> list_file(std::string_view list_name, Error* error) {
  RealDirectory dir;
  const auto name = dir.resolve(std::string(list_name) + ".ml");
  if (!name || !name->exists) {
    set_error(error, ENOENT, "there is no list " + std::string(list_name));
    return std::nullopt;
  }
  return name->name;
}

// The file is opened and read anew for each address until one matches. If all addresses are empty,
// the answer is kNotMember and the file is not opened.
Membership find_member(const std::string& file, std::initializer_list<std::string_view> addresses,
                       Error* error) {
  RealDirectory dir;
  for (const std::string_view address : addresses) {
    if (address.empty()) continue;
    const AddressMatch match(address);
    ListReader reader;
    // Cleared so that a failed open cannot report a number left over from an earlier call.
    errno = 0;
    if (!reader.open(dir, file.c_str())) {
      const int number = errno != 0 ? errno : EIO;
      set_error(error, number, "cannot open " + file + ": " + std::strerror(number));
      return Membership::kUnreadable;
    }
    std::string_view bytes;
    bool line_ends = false;
    for (;;) {
      const ListReader::Part part = reader.next(match, bytes, line_ends);
      if (part == ListReader::Part::kLine && match.matches(bytes)) return Membership::kMember;
      if (part == ListReader::Part::kEnd) break;
    }
    // The loop alone does not prove absence: after a failed read the rest of the file is unknown,
    // so this comes before trying the next address.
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
  if (lines_.open(dir_, file)) return true;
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

// A failure without a number becomes EIO, since 0 would read as success.
int find_list_members(std::string_view list, const std::vector<std::string>& addresses,
                      std::vector<bool>& members) {
  RealDirectory dir;
  Error error;
  if (!find_members(dir, list, addresses, members, &error))
    return error.number != 0 ? error.number : EIO;
  return 0;
}

DirectoryKey::State DirectoryKey::load(bool create) {
  RealDirectory dir;
  key_ = load_confirmation_key(dir, create ? KeyUse::kReadOrCreate : KeyUse::kRead);
  if (key_) return State::kReady;
  FileStatus st;
  // Only a file that is truly absent counts as missing; any other failure, or one with `create`
  // set, is kUnusable.
  if (!create && !dir.stat_entry(kConfirmationKeyFile, st) && errno == ENOENT)
    return State::kMissing;
  return State::kUnusable;
}

std::uint64_t DirectoryKey::mac(std::string_view text) const {
  return keyed_confirmation_hash(key_->bytes(), text);
}

// The comparison works on byte strings. Byte order does not matter, as both numbers are laid out
// alike.
bool same_mac(std::uint64_t a, std::uint64_t b) {
  const std::string x(reinterpret_cast<const char*>(&a), sizeof a);
  const std::string y(reinterpret_cast<const char*>(&b), sizeof b);
  return equal_in_constant_time(x, y);
}

}  // namespace quorimal::gateway
