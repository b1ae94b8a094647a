// FUNCTION.REQ, the request file quorimal reads: a header block with the
// sender's bare address in Apparently-From:, an empty line, and the command
// text of the mail as its body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/command_words.h"
#include "common/contract.h"
#include "common/error.h"

namespace quorimal::gateway {

// Command text beyond this is not passed on: no request needs more, and
// quorimal answers every line it reads.
inline constexpr std::size_t kMaxCommandText = 64 * 1024;

// The command text as quorimal should see it: every CR LF and lone CR made
// a line feed, NUL and Ctrl-Z bytes dropped (quorimal's text files end at a
// Ctrl-Z, and a NUL would cut a line short), cut to at most `limit` bytes at
// a line end, and ending with a line feed when not empty.
std::string normalize_command_text(std::string_view text, std::size_t limit = kMaxCommandText);

struct LimitedCommands {
  std::string text;
  // Command lines were left out that quorimal would have carried out (not
  // merely lines after a QUIT or a signature separator, which end a request).
  bool cut = false;
};

// Keeps the first `max_commands` command lines of a normalized command
// text, counted as quorimal counts them: empty lines are skipped and count
// for nothing, and a line longer than kMaxCommandLine counts once for every
// piece (quorimal reads a longer line in pieces of that many bytes, each a
// command line of its own). A line that would go past the limit is cut at a piece
// boundary; nothing after it is kept.
LimitedCommands limit_commands(std::string_view normalized_text, int max_commands);

// The whole content of the request file for a sender (already checked with
// is_safe_address) and a normalized command text.
std::string request_file_content(std::string_view sender_address, std::string_view command_text);

// Writes `content` to `path`, replacing what was there; never through a
// symbolic link, and only into a regular file with one link (the file is
// created, given to the directory's owner, when missing). False, with
// "cannot open PATH: WHY" or "cannot write PATH: WHY", when it fails.
bool write_request_file(const std::string& path, std::string_view content, Error* error);

}  // namespace quorimal::gateway
