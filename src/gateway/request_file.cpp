#include "gateway/request_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_io.h"
#include "common/unique_fd.h"

namespace quorimal::gateway {

std::string normalize_command_text(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0' || c == '\x1a') continue;
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += '\n';
      continue;
    }
    out += c;
  }
  if (out.size() > limit) {
    const std::size_t cut = out.rfind('\n', limit - 1);
    out.resize(cut == std::string::npos ? 0 : cut + 1);
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

std::string request_file_content(std::string_view sender_address, std::string_view command_text) {
  std::string content = "Apparently-From: ";
  content += sender_address;
  content += "\n\n";
  content += command_text;
  return content;
}

Outcome write_file(const std::string& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0660));
  if (!fd) return fail_from_errno(errno, kExitCantCreat, "cannot create " + path);
  if (!write_all(fd.get(), content.data(), content.size()))
    return fail_from_errno(errno, kExitCantCreat, "cannot write " + path);
  if (!fd.close()) return fail_from_errno(errno, kExitCantCreat, "cannot write " + path);
  return {};
}

}  // namespace quorimal::gateway
