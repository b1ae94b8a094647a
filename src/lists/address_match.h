// When a list line stands for an address: equal byte for byte once the
// letters A to Z are folded to a to z. Nothing is trimmed, so a line with a
// trailing blank is another member.
#pragma once

#include <string>
#include <string_view>

#include "common/ascii.h"

namespace quorimal {

// An address prepared for comparing against many list lines.
class AddressMatch {
 public:
  explicit AddressMatch(std::string_view address) : folded_(address) {
    for (char& c : folded_) c = fold_ascii(c);
  }

  std::size_t size() const { return folded_.size(); }
  // The address with A to Z folded to a to z.
  const std::string& folded() const { return folded_; }

  bool matches(std::string_view line) const {
    if (line.size() != folded_.size()) return false;  // most lines stop here
    for (std::size_t i = 0; i < line.size(); ++i)
      if (fold_ascii(line[i]) != folded_[i]) return false;
    return true;
  }

 private:
  std::string folded_;
};

}  // namespace quorimal
