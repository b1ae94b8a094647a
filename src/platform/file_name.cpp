#include "platform/file_name.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "common/ascii.h"

namespace quorimal {

namespace {
constexpr std::size_t kMaxFileName = 255;

bool entry_exists(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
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
  int read_error() const { return read_error_; }
  const std::vector<std::string>& names() const { return names_; }

  void load() {
    loaded_ = true;
    names_.clear();
    std::unique_ptr<DIR, DirCloser> dir(::opendir("."));
    readable_ = dir != nullptr;
    if (!readable_) return;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) break;
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      names_.emplace_back(name);
    }
    // A listing cut short by a read error is no picture of the directory:
    // names are then looked up one by one, as in a directory that cannot
    // be read.
    if (errno != 0) {
      read_error_ = errno;
      readable_ = false;
      names_.clear();
      return;
    }
    std::sort(names_.begin(), names_.end());
    by_case_.resize(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) by_case_[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(by_case_.begin(), by_case_.end(), [this](std::uint32_t a, std::uint32_t b) {
      return compare_folded(names_[a], names_[b]) < 0;
    });
  }

  void forget() {
    loaded_ = readable_ = false;
    read_error_ = 0;
    names_.clear();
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

  void add(std::string_view name) {
    if (!loaded_ || !readable_) return;
    auto at = std::lower_bound(names_.begin(), names_.end(), name);
    auto index = static_cast<std::uint32_t>(at - names_.begin());
    if (at != names_.end() && *at == name) return;
    names_.emplace(at, name);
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
    by_case_.erase(std::find(by_case_.begin(), by_case_.end(), index));
    for (std::uint32_t& i : by_case_)
      if (i > index) --i;
  }

 private:
  bool loaded_ = false;
  bool readable_ = false;
  int read_error_ = 0;
  std::vector<std::string> names_;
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
    if (entry_exists(spelled)) return ResolvedName{spelled, true};
    dir.load();
  }
  if (dir.readable()) {
    std::optional<std::size_t> found = dir.find(spelled);
    if (!found) found = dir.case_blind(spelled);
    if (found) return ResolvedName{dir.names()[*found], true};
    // A file made since by some other way than the platform layer is still
    // found under the name it was made with.
    if (entry_exists(spelled)) {
      dir.add(spelled);
      return ResolvedName{spelled, true};
    }
    return ResolvedName{spelled, false};
  }

  // A directory that cannot be listed (searchable, not readable): only
  // the exact and the all-capitals spelling can be found.
  if (entry_exists(spelled)) return ResolvedName{spelled, true};
  std::string upper(spelled);
  for (char& c : upper) c = upper_ascii(c);
  if (upper != spelled && entry_exists(upper)) return ResolvedName{upper, true};
  return ResolvedName{spelled, false};
}

std::optional<std::vector<std::string>> directory_entries(int* read_error) {
  Snapshot& dir = snapshot();
  if (!dir.loaded()) dir.load();
  if (read_error != nullptr) *read_error = dir.read_error();
  if (!dir.readable()) return std::nullopt;
  return dir.names();
}

void note_entry_made(std::string_view name) { snapshot().add(name); }

void note_entry_removed(std::string_view name) { snapshot().remove(name); }

void forget_directory() { snapshot().forget(); }

}  // namespace quorimal
