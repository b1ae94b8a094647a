/*
 * Gives each test a private directory, helpers to fill and inspect it, and a way to run the
 * program inside it. The constructor makes the directory and stores its path, every later helper
 * builds its paths from that, and the destructor deletes the tree. A separate guard switches the
 * process's current directory, which all threads share, and restores it on destruction.
 */
#include "support/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorimal_test {

void remove_tree(const std::string& path) {
  struct stat st {};
  // lstat does not follow symbolic links, so a link to a directory is unlinked itself and its
  // target is left alone. A path that does not exist is simply skipped.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // Following ".." would climb out of the tree and delete its parent.
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

std::string temporary_base() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the scratch path would start at the root directory.
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

ScratchDir::ScratchDir(const std::string& base) {
  // mkdtemp overwrites the X's in place, so this string holds the real directory name afterwards.
  std::string pattern = (base.empty() ? temporary_base() : base) + "/quorimal-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

void ScratchDir::write(const std::string& name, const std::string& content) const {
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + name);
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  if (!f) return "<missing>";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool ScratchDir::exists(const std::string& name) const {
  struct stat st {};
  // A dangling symbolic link counts as existing here, though read() would return "<missing>" for
  // it.
  return ::lstat(file(name).c_str(), &st) == 0;
}

void ScratchDir::remove(const std::string& name) const { remove_tree(file(name)); }

void ScratchDir::make_dir(const std::string& name) const { ::mkdir(file(name).c_str(), 0755); }

void ScratchDir::make_fifo(const std::string& name) const {
  if (::mkfifo(file(name).c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  // readdir promises no order, so sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

InDirectory::InDirectory(const std::string& dir)
    : home_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (home_ < 0 || ::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
}

InDirectory::~InDirectory() {
  if (home_ < 0) return;
  if (::fchdir(home_) != 0) {
    // The test process stays where it was; the next test enters its own.
  }
  ::close(home_);
}

void ScratchDir::request(const std::string& sender, const std::string& body) const {
  write("FUNCTION.REQ", "From: someone\nApparently-From: " + sender + "\nSubject: x\n\n" + body);
}

RunResult ScratchDir::run(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const RunLimits& limits) const {
  Launch launch{.dir = path_, .args = args, .env = env};
  launch.file_size_limit = limits.file_size_limit;
  return run_program(launch, limits.timeout_seconds);
}

}  // namespace quorimal_test
