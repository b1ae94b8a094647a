#include "platform/file_name.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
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
}  // namespace

bool usable_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileName) return false;
  if (name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<ResolvedName> resolve_file_name(std::string_view name) {
  if (!usable_file_name(name)) return std::nullopt;
  std::string spelled(name);
  if (entry_exists(spelled)) return ResolvedName{spelled, true};

  // The all-capitals spelling is the first of all case variants in byte
  // order, so when it exists it is the pick, without reading the directory.
  std::string upper(spelled);
  for (char& c : upper) c = upper_ascii(c);
  if (upper != spelled && entry_exists(upper)) return ResolvedName{upper, true};

  std::unique_ptr<DIR, DirCloser> dir(::opendir("."));
  std::optional<std::string> best;
  if (dir) {
    while (const dirent* entry = ::readdir(dir.get())) {
      std::string_view candidate(entry->d_name);
      if (!equal_ignoring_case(candidate, name)) continue;
      if (!best || candidate < *best) best = std::string(candidate);
    }
  }
  if (best) return ResolvedName{*best, true};
  return ResolvedName{spelled, false};
}

}  // namespace quorimal
