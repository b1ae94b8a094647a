// A run's picture of a directory: the names of its entries in byte order,
// and beside them their order without regard to ASCII letter case, so that
// a case-blind lookup is a binary search however many lists there are. The
// picture is made once from a listing and kept true by the run's own
// creations and removals (see Directory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorimal {

class DirectoryPicture {
 public:
  struct Entry {
    std::string name;
    bool regular = false;  // a regular file, as the listing or a lookup told
  };

  // Takes the entries of a listing, in any order.
  void assign(std::vector<Entry> entries);
  void clear();

  const std::vector<std::string>& names() const { return names_; }
  bool regular(std::size_t index) const { return regular_[index]; }

  // The position of the entry spelled exactly `name` where there is one,
  // else of the first entry in byte order that equals `name` but for letter
  // case. One search: every case variant of a name sits in one run of the
  // case-blind order.
  std::optional<std::size_t> find(std::string_view name) const;

  // An entry made (or found made) since; one of that name is updated.
  void add(std::string_view name, bool regular);
  void remove(std::string_view name);

 private:
  std::vector<std::string> names_;
  std::vector<std::string> folded_;     // beside names_: A to Z made a to z
  std::vector<bool> regular_;           // beside names_
  std::vector<std::uint32_t> by_case_;  // positions in names_, case-blind order,
                                        // case variants then in byte order
};

}  // namespace quorimal
