#include "platform/directory_picture.h"

#include <algorithm>
#include <utility>

#include "common/ascii.h"

namespace quorimal {

namespace {

// Byte order of the two names with the letters A to Z folded to a to z.
int compare_folded(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(fold_ascii(a[i]));
    auto y = static_cast<unsigned char>(fold_ascii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

void DirectoryPicture::assign(std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  clear();
  names_.reserve(entries.size());
  regular_.reserve(entries.size());
  for (Entry& entry : entries) {
    names_.push_back(std::move(entry.name));
    regular_.push_back(entry.regular);
  }
  by_case_.resize(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) by_case_[i] = static_cast<std::uint32_t>(i);
  // Case variants in byte order, which is the order of their positions: a
  // plain sort with that tie-break, and no merge buffer to allocate.
  std::sort(by_case_.begin(), by_case_.end(), [this](std::uint32_t a, std::uint32_t b) {
    int c = compare_folded(names_[a], names_[b]);
    return c < 0 || (c == 0 && a < b);
  });
}

void DirectoryPicture::clear() {
  names_.clear();
  regular_.clear();
  by_case_.clear();
}

std::optional<std::size_t> DirectoryPicture::find(std::string_view name) const {
  auto at = std::lower_bound(
      by_case_.begin(), by_case_.end(), name,
      [this](std::uint32_t i, std::string_view key) { return compare_folded(names_[i], key) < 0; });
  std::optional<std::size_t> first;
  for (; at != by_case_.end() && compare_folded(names_[*at], name) == 0; ++at) {
    if (names_[*at] == name) return *at;
    if (!first) first = *at;
  }
  return first;
}

void DirectoryPicture::add(std::string_view name, bool regular) {
  auto at = std::lower_bound(names_.begin(), names_.end(), name);
  auto index = static_cast<std::uint32_t>(at - names_.begin());
  if (at != names_.end() && *at == name) {
    regular_[index] = regular;
    return;
  }
  names_.emplace(at, name);
  regular_.insert(regular_.begin() + index, regular);
  for (std::uint32_t& i : by_case_)
    if (i >= index) ++i;
  // After the case variants that sort before it in bytes.
  auto place = std::lower_bound(by_case_.begin(), by_case_.end(), index,
                                [this](std::uint32_t i, std::uint32_t key) {
                                  int c = compare_folded(names_[i], names_[key]);
                                  return c < 0 || (c == 0 && names_[i] < names_[key]);
                                });
  by_case_.insert(place, index);
}

void DirectoryPicture::remove(std::string_view name) {
  auto at = std::lower_bound(names_.begin(), names_.end(), name);
  if (at == names_.end() || *at != name) return;
  auto index = static_cast<std::uint32_t>(at - names_.begin());
  names_.erase(at);
  regular_.erase(regular_.begin() + index);
  by_case_.erase(std::find(by_case_.begin(), by_case_.end(), index));
  for (std::uint32_t& i : by_case_)
    if (i > index) --i;
}

}  // namespace quorimal
