#include "platform/file_name.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "common/ascii.h"

namespace quorimal {

namespace {
constexpr std::size_t kMaxFileName = 255;

// Whether the entry exists, and then whether it is a regular file.
struct EntryKind {
  bool exists = false;
  bool regular = false;
};

EntryKind entry_kind(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return {};
  return {true, S_ISREG(st.st_mode)};
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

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

// The directory as the run knows it: the names in byte order, and beside
// them their positions ordered case-blind, equal names then in byte order,
// so that the first of a run of case variants is the one resolve picks.
class Snapshot {
 public:
  bool loaded() const { return loaded_; }
  bool readable() const { return readable_; }
  const std::vector<std::string>& names() const { return names_; }
  bool regular(std::size_t index) const { return regular_[index]; }

  void load() {
    loaded_ = true;
    names_.clear();
    std::unique_ptr<DIR, DirCloser> dir(::opendir("."));
    readable_ = dir != nullptr;
    if (!readable_) return;
    // The listing tells each entry's kind on most file systems; where it
    // does not (DT_UNKNOWN), the entry counts as not known to be regular.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(dir.get())) {
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      entries.emplace_back(name, entry->d_type == DT_REG);
    }
    std::sort(entries.begin(), entries.end());
    names_.reserve(entries.size());
    regular_.reserve(entries.size());
    for (auto& [name, regular] : entries) {
      names_.push_back(std::move(name));
      regular_.push_back(regular);
    }
    by_case_.resize(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) by_case_[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(by_case_.begin(), by_case_.end(), [this](std::uint32_t a, std::uint32_t b) {
      return compare_folded(names_[a], names_[b]) < 0;
    });
  }

  void forget() {
    loaded_ = readable_ = false;
    names_.clear();
    regular_.clear();
    by_case_.clear();
  }

  // The position of the entry spelled exactly `name`.
  std::optional<std::size_t> find(std::string_view name) const {
    auto at = std::lower_bound(names_.begin(), names_.end(), name);
    if (at == names_.end() || *at != name) return std::nullopt;
    return static_cast<std::size_t>(at - names_.begin());
  }

  // The position of the first entry in byte order that equals `name` but
  // for letter case.
  std::optional<std::size_t> case_blind(std::string_view name) const {
    auto at = std::lower_bound(by_case_.begin(), by_case_.end(), name,
                               [this](std::uint32_t i, std::string_view key) {
                                 return compare_folded(names_[i], key) < 0;
                               });
    if (at == by_case_.end() || compare_folded(names_[*at], name) != 0) return std::nullopt;
    return *at;
  }

  void add(std::string_view name, bool regular) {
    if (!loaded_ || !readable_) return;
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

  void remove(std::string_view name) {
    if (!loaded_ || !readable_) return;
    auto at = std::lower_bound(names_.begin(), names_.end(), name);
    if (at == names_.end() || *at != name) return;
    auto index = static_cast<std::uint32_t>(at - names_.begin());
    names_.erase(at);
    regular_.erase(regular_.begin() + index);
    by_case_.erase(std::find(by_case_.begin(), by_case_.end(), index));
    for (std::uint32_t& i : by_case_)
      if (i > index) --i;
  }

 private:
  bool loaded_ = false;
  bool readable_ = false;
  std::vector<std::string> names_;
  std::vector<bool> regular_;  // beside names_: the entry is a regular file
  std::vector<std::uint32_t> by_case_;
};

Snapshot& snapshot() {
  static Snapshot the_snapshot;
  return the_snapshot;
}

}  // namespace

bool usable_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileName) return false;
  if (name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<ResolvedName> resolve_file_name(std::string_view name) {
  if (!usable_file_name(name)) return std::nullopt;
  std::string spelled(name);
  Snapshot& dir = snapshot();
  // Before the directory has been read, a name spelled as it stands costs
  // one lookup, so a run that needs no case-blind match never reads it.
  if (!dir.loaded()) {
    if (EntryKind kind = entry_kind(spelled); kind.exists)
      return ResolvedName{spelled, true, kind.regular};
    dir.load();
  }
  if (dir.readable()) {
    std::optional<std::size_t> found = dir.find(spelled);
    if (!found) found = dir.case_blind(spelled);
    if (found) return ResolvedName{dir.names()[*found], true, dir.regular(*found)};
    // A file made since by some other way than the platform layer is still
    // found under the name it was made with.
    if (EntryKind kind = entry_kind(spelled); kind.exists) {
      dir.add(spelled, kind.regular);
      return ResolvedName{spelled, true, kind.regular};
    }
    return ResolvedName{spelled, false, false};
  }

  // A directory that cannot be listed (searchable, not readable): only
  // the exact and the all-capitals spelling can be found.
  if (EntryKind kind = entry_kind(spelled); kind.exists)
    return ResolvedName{spelled, true, kind.regular};
  std::string upper(spelled);
  for (char& c : upper) c = upper_ascii(c);
  if (upper != spelled) {
    if (EntryKind kind = entry_kind(upper); kind.exists)
      return ResolvedName{upper, true, kind.regular};
  }
  return ResolvedName{spelled, false, false};
}

std::optional<std::vector<std::string>> directory_entries() {
  Snapshot& dir = snapshot();
  if (!dir.loaded()) dir.load();
  if (!dir.readable()) return std::nullopt;
  return dir.names();
}

void note_entry_made(std::string_view name) { snapshot().add(name, true); }

void note_entry_removed(std::string_view name) { snapshot().remove(name); }

void forget_directory() { snapshot().forget(); }

}  // namespace quorimal
