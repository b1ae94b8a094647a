#include "platform/directory.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace quorimal {

namespace {
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
}  // namespace

std::optional<std::vector<std::string>> list_directory() {
  std::unique_ptr<DIR, DirCloser> dir(::opendir("."));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorimal
