// FUNCTION.REQ, the request file quorimal reads: a header block with the
// sender's bare address in Apparently-From:, an empty line, and the command
// text of the mail as its body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/contract.h"
#include "gateway/outcome.h"

namespace quorimal::gateway {

// Command text beyond this is not passed on: no request needs more, and
// quorimal answers every line it reads.
inline constexpr std::size_t kMaxCommandText = 64 * 1024;

// The command text as quorimal should see it: every CR LF and lone CR made
// a line feed, NUL and Ctrl-Z bytes dropped (quorimal's text files end at a
// Ctrl-Z, and a NUL would cut a line short), cut to at most `limit` bytes at
// a line end, and ending with a line feed when not empty.
std::string normalize_command_text(std::string_view text, std::size_t limit = kMaxCommandText);

// The whole content of the request file for a sender (already checked with
// is_safe_address) and a normalized command text.
std::string request_file_content(std::string_view sender_address, std::string_view command_text);

// Writes `content` to `path`, replacing what was there. A full disk or
// quota gives 75, any other failure EX_CANTCREAT.
Outcome write_file(const std::string& path, std::string_view content);

}  // namespace quorimal::gateway
