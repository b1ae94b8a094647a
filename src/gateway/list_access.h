// Where posts and bounces meet quorimal's own list and key code: whether
// addresses are members (matched as UNSUBSCRIBE matches them), the members
// one after another, and MACs under the list directory's key QUORIMAL.KEY
// (the token of a held post, the token of a probe). Everything the gateway's
// posts and bounces need from lists/ and confirm/ goes through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "confirm/confirmation_key.h"
#include "lists/member_lines.h"
#include "platform/real_directory.h"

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
  RealDirectory dir_;  // the current directory, where the list file is
  MemberLines lines_;
  std::string file_;
};

// Which of `addresses` (no two the same but for letter case) the list
// NAME.ml of the current directory holds. Returns 0, ENOENT when there is no
// such list, or the errno of a read that failed.
int find_list_members(std::string_view list, const std::vector<std::string>& addresses,
                      std::vector<bool>& members);

// The key of the current directory, as quorimal's secure mode keeps it.
class DirectoryKey {
 public:
  enum class State { kReady, kMissing, kUnusable };
  // Reads QUORIMAL.KEY; `create` makes it, as quorimal does, when missing.
  // A file that is there but cannot serve is kUnusable (and said on
  // standard error); it is never replaced.
  State load(bool create);
  // The first eight bytes of HMAC-SHA-256 of `text` under the key; only
  // after load() gave kReady.
  std::uint64_t mac(std::string_view text) const;

 private:
  std::optional<ConfirmationKey> key_;
};

// Whether two MACs are equal, in time that does not depend on where they
// differ.
bool same_mac(std::uint64_t a, std::uint64_t b);

}  // namespace quorimal::gateway
