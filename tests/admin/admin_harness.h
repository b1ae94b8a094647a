// What the end-to-end tests of quorimal-admin share: a list directory that
// belongs to the unprivileged test user (when the tests run as root), a site
// directory beside it for the config file and the like, and runs of the
// built program as root or as that user.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/launcher.h"
#include "support/scratch_dir.h"

namespace quorimal_test {

inline bool running_as_root() { return ::geteuid() == 0; }

// Hands `path` and everything below it to the test user.
inline void give_to_nobody(const std::string& path) {
  if (!running_as_root()) return;
  ::lchown(path.c_str(), kNobody, kNobody);
  std::error_code error;
  if (!std::filesystem::is_directory(path)) return;
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    ::lchown(it->path().c_str(), kNobody, kNobody);
}

inline std::string members(const std::string& prefix, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += prefix + std::to_string(i) + "@example.org\r\n";
  return text;
}

struct FileInfo {
  uid_t uid = 0;
  mode_t mode = 0;
};
inline FileInfo info(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), 0};
  return {st.st_uid, st.st_mode & 07777};
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A list directory and a site directory beside it, made for one test (or
// one case of a table) and removed after it.
class AdminSite {
 public:
  AdminSite() {
    ::chmod(lists_.path().c_str(), 0755);
    ::chmod(site_.path().c_str(), 0755);
    give_to_nobody(lists_.path());
    write_site_file("gateway.conf", "");
  }

  // A file in the list directory, belonging to the directory's owner.
  void put(const std::string& name, const std::string& content, mode_t mode = 0644) {
    lists_.write(name, content);
    ::chmod(lists_.file(name).c_str(), mode);
    give_to_nobody(lists_.file(name));
  }
  void write_site_file(const std::string& name, const std::string& content, mode_t mode = 0644) {
    site_.write(name, content);
    ::chmod(site_.file(name).c_str(), mode);
  }

  // quorimal-admin --config=SITE/gateway.conf LISTS ARGS..., as root (when
  // the tests are) or as the directory's owner.
  RunResult admin(const std::vector<std::string>& args, bool as_owner = false,
                  const std::string& input = "/dev/null") const {
    std::vector<std::string> all = {"--config=" + site_.file("gateway.conf"), lists_.path()};
    all.insert(all.end(), args.begin(), args.end());
    return run_program({.program = ADMIN_BINARY,
                        .dir = site_.path(),
                        .args = all,
                        .env = {{"PATH", "/usr/bin:/bin"}},
                        .clean_environment = true,
                        .as_nobody = as_owner,
                        .input = input});
  }

  ScratchDir lists_;
  ScratchDir site_;  // the config file, the fake sendmail, the gateway's log
};

class Admin : public ::testing::Test, public AdminSite {};

}  // namespace quorimal_test
