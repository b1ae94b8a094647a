// The bounce mode's one door to the list directory's lists and key: which
// addresses a list holds (matched as UNSUBSCRIBE matches them), and the MAC
// under the directory's key QUORIMAL.KEY. Everything the bounce mode needs
// of lists/ and confirm/ goes through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "confirm/confirmation_key.h"

namespace quorimal::gateway {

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
