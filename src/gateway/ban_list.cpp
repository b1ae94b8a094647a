#include "gateway/ban_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ascii.h"
#include "common/file_io.h"
#include "common/unique_fd.h"

namespace quorimal::gateway {

bool matches_pattern(std::string_view pattern, std::string_view address) {
  // The classic two-cursor match: on a mismatch, go back to just after the
  // last `*` and let it take one more character.
  std::size_t p = 0;
  std::size_t a = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (a < address.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = a;
    } else if (p < pattern.size() && fold_ascii(pattern[p]) == fold_ascii(address[a])) {
      ++p;
      ++a;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      a = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_banned(std::string_view ban_text, std::string_view address) {
  while (!ban_text.empty()) {
    const std::size_t end = ban_text.find('\n');
    std::string_view line = ban_text.substr(0, end);
    ban_text = end == std::string_view::npos ? std::string_view{} : ban_text.substr(end + 1);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (matches_pattern(line, address)) return true;
  }
  return false;
}

BanFile read_ban_file(const std::string& path) {
  BanFile file;
  UniqueFd fd(open_regular_file(path.c_str(), O_RDONLY));
  if (!fd) {
    file.error = "cannot read the ban file " + path + ": " + std::strerror(errno);
    return file;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.error = "cannot read the ban file " + path + ": " + std::strerror(errno);
      return file;
    }
    if (n == 0) break;
    file.text.append(buffer, static_cast<std::size_t>(n));
    if (file.text.size() > kMaxBanFileSize) {
      file.error = "the ban file " + path + " is larger than 1 MiB";
      return file;
    }
  }
  return file;
}

}  // namespace quorimal::gateway
