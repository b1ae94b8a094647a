#include "gateway/request_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ascii.h"
#include "common/file_io.h"
#include "common/unique_fd.h"
#include "gateway/outcome.h"

namespace quorimal::gateway {

std::string normalize_command_text(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 1);
  // Runs of ordinary bytes are copied whole, and no more of the text is
  // made than the cut below looks at: its first limit + 1 bytes. The next
  // NUL, Ctrl-Z and carriage return are each found with memchr.
  const std::size_t needed = limit == 0 ? std::string::npos : limit + 1;
  static constexpr char kSpecial[] = {'\0', '\x1a', '\r'};
  std::size_t next[3];
  for (std::size_t k = 0; k < 3; ++k) next[k] = std::min(text.find(kSpecial[k]), text.size());
  for (std::size_t i = 0; i < text.size() && out.size() < needed;) {
    std::size_t stop = text.size();
    for (std::size_t k = 0; k < 3; ++k) {
      if (next[k] < i) next[k] = std::min(text.find(kSpecial[k], i), text.size());
      stop = std::min(stop, next[k]);
    }
    out.append(text, i, std::min(stop - i, needed - out.size()));
    if (stop == text.size()) break;
    if (text[stop] == '\r' && (stop + 1 == text.size() || text[stop + 1] != '\n')) out += '\n';
    i = stop + 1;
  }
  if (out.size() > limit) {
    const std::size_t cut = out.rfind('\n', limit - 1);
    out.resize(cut == std::string::npos ? 0 : cut + 1);
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

namespace {

// True for a command line after which quorimal reads no more: QUIT (known
// by its first three letters) or a word beginning with '-', a signature
// separator.
bool ends_request(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  if (line.front() == '-') return true;
  return line.size() >= 3 && fold_ascii(line[0]) == 'q' && fold_ascii(line[1]) == 'u' &&
         fold_ascii(line[2]) == 'i';
}

}  // namespace

LimitedCommands limit_commands(std::string_view text, int max_commands) {
  LimitedCommands result;
  std::size_t left = max_commands > 0 ? static_cast<std::size_t>(max_commands) : 0;
  bool ended = false;  // a line that ends the request has been passed on
  std::size_t kept = 0;
  while (kept < text.size()) {
    const std::size_t end = text.find('\n', kept);
    const std::size_t line_end = end == std::string_view::npos ? text.size() : end;
    const std::size_t length = line_end - kept;
    const std::size_t pieces = (length + kMaxCommandLine - 1) / kMaxCommandLine;
    if (pieces > left) {
      result.text = std::string(text.substr(0, kept));
      if (left > 0) {
        result.text += text.substr(kept, left * kMaxCommandLine);
        result.text += '\n';
      }
      result.cut = !ended;
      return result;
    }
    left -= pieces;
    if (!ended && length > 0 && ends_request(text.substr(kept, std::min(length, kMaxCommandLine))))
      ended = true;
    kept = end == std::string_view::npos ? text.size() : end + 1;
  }
  result.text = std::string(text);
  return result;
}

std::string request_file_content(std::string_view sender_address, std::string_view command_text) {
  std::string content(kSenderHeader);
  content += ' ';
  content += sender_address;
  content += "\n\n";
  content += command_text;
  return content;
}

bool write_request_file(const std::string& path, std::string_view content, Error* error) {
  UniqueFd fd(open_regular_file(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660));
  if (!fd) return set_error(error, errno, "cannot open " + path + ": " + open_error_text(errno));
  if (!write_all(fd.get(), content.data(), content.size()) || !fd.close())
    return set_error(error, errno, "cannot write " + path + ": " + std::strerror(errno));
  return true;
}

}  // namespace quorimal::gateway
