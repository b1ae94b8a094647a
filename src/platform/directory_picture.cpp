/*
 * Keeps three parallel arrays in byte order of the names, and a list of positions into them sorted
 * by folded name. Exact searches in add and remove use the first order, find uses the second. Each
 * insertion or erasure shifts the entries behind it, so add and remove must change all four
 * together and renumber the stored positions.
 */
#include "platform/directory_picture.h"

#include <algorithm>
#include <utility>

#include "common/ascii.h"

namespace quorimal {

void DirectoryPicture::assign(std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  clear();
  names_.reserve(entries.size());
  folded_.reserve(entries.size());
  regular_.reserve(entries.size());
  for (Entry& entry : entries) {
    // Folded before the next step moves the name out of the entry.
    folded_.push_back(folded(entry.name));
    names_.push_back(std::move(entry.name));
    regular_.push_back(entry.regular);
  }
  by_case_.resize(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) by_case_[i] = static_cast<std::uint32_t>(i);
  // Case variants in byte order, which is the order of their positions: a
  // plain sort with that tie-break, and no merge buffer to allocate.
  std::sort(by_case_.begin(), by_case_.end(), [this](std::uint32_t a, std::uint32_t b) {
    // For B, a, b at positions 0, 1, 2 the folded names are b, a, b, which gives the order 1, 0,
    // 2.
    int c = folded_[a].compare(folded_[b]);
    return c < 0 || (c == 0 && a < b);
  });
}

void DirectoryPicture::clear() {
  names_.clear();
  folded_.clear();
  regular_.clear();
  by_case_.clear();
}

std::optional<std::size_t> DirectoryPicture::find(std::string_view name) const {
  const std::string key = folded(name);
  auto at =
      std::lower_bound(by_case_.begin(), by_case_.end(), key,
                       [this](std::uint32_t i, const std::string& k) { return folded_[i] < k; });
  std::optional<std::size_t> first;
  for (; at != by_case_.end() && folded_[*at] == key; ++at) {
    // An exact match may stand behind other variants, so the first one is only remembered while
    // the run is read to its end.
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
  folded_.insert(folded_.begin() + index, folded(name));
  regular_.insert(regular_.begin() + index, regular);
  // Renumbered before the search below, which reads names_ and folded_ through these positions.
  for (std::uint32_t& i : by_case_)
    if (i >= index) ++i;
  // After the case variants that sort before it in bytes.
  auto place = std::lower_bound(by_case_.begin(), by_case_.end(), index,
                                [this](std::uint32_t i, std::uint32_t key) {
                                  int c = folded_[i].compare(folded_[key]);
                                  return c < 0 || (c == 0 && names_[i] < names_[key]);
                                });
  by_case_.insert(place, index);
}

void DirectoryPicture::remove(std::string_view name) {
  auto at = std::lower_bound(names_.begin(), names_.end(), name);
  if (at == names_.end() || *at != name) return;
  auto index = static_cast<std::uint32_t>(at - names_.begin());
  names_.erase(at);
  folded_.erase(folded_.begin() + index);
  regular_.erase(regular_.begin() + index);
  // Must precede the renumbering, after which the old index + 1 would also read as index.
  by_case_.erase(std::find(by_case_.begin(), by_case_.end(), index));
  for (std::uint32_t& i : by_case_)
    if (i > index) --i;
}

}  // namespace quorimal
