/*
 * Reads a bounded reply from disk and words the notes that tell its reader what was left out.
 * remove_old_reply_file has to run before the reply is written and read_reply_file after it, or an
 * older answer could be taken for the new one. append_reply_note sets a finished sentence into the
 * body; the other note functions only build one.
 */
#include "gateway/reply_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/file_io.h"
#include "gateway/outcome.h"

namespace quorimal::gateway {

bool read_reply_file(const char* path, std::size_t max_bytes, ReplyText& reply, Error* error) {
  reply = ReplyText{};
  std::string& text = reply.text;
  if (!read_file(path, max_bytes, text)) {
    return set_error(error, errno,
                     "cannot read " + std::string(path) + ": " + open_error_text(errno));
  }
  if (text.size() > max_bytes) {
    // The search starts at the last byte that may be kept: with a bound of 60 and three 25-byte
    // lines it finds the line end at index 49 and keeps 50 bytes.
    const std::size_t last_line_end = text.rfind('\n', max_bytes - 1);
    text.resize(last_line_end == std::string::npos ? max_bytes : last_line_end + 1);
    reply.cut = true;
  }
  return true;
}

bool remove_old_reply_file(const char* path, Error* error) {
  if (std::remove(path) == 0 || errno == ENOENT) return true;
  // Kept before the message is built, since building strings may change errno.
  const int number = errno;
  return set_error(error, number,
                   "cannot remove old " + std::string(path) + ": " + std::strerror(number));
}

void append_reply_note(std::string& body, std::string_view line) {
  // An unfinished last line is ended first, so that the next line end makes an empty line.
  if (!body.empty() && body.back() != '\n') body += '\n';
  body += '\n';
  body += line;
  body += '\n';
}

std::string reply_cut_note(std::size_t max_bytes) {
  return "The rest of this reply was cut: it was longer than " + std::to_string(max_bytes) +
         " bytes.";
}

std::string commands_cut_note(int max_commands) {
  return "Only the first " + std::to_string(max_commands) +
         " command lines of your request were read; the rest was not processed.";
}

std::string time_limit_note(int seconds) {
  return "Processing was stopped after " + std::to_string(seconds) +
         " seconds; commands not answered above may not have been carried out.";
}

std::string skipped_lines_note(int lines) {
  if (lines == 1)
    return "Skipped 1 line that is not a command; send HELP for the list of commands.";
  return "Skipped " + std::to_string(lines) +
         " lines that are not commands; send HELP for the list of commands.";
}

}  // namespace quorimal::gateway
