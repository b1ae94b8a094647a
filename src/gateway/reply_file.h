// FUNCTION.REP as the gateway takes it back from quorimal: read with a
// bound, whatever quorimal wrote, and the lines the gateway adds to the
// reply when it did not pass on everything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorimal::gateway {

struct ReplyText {
  std::string text;  // as quorimal wrote it (CR LF lines)
  bool cut = false;  // the file was longer than the bound; `text` ends at a line end
};

// Reads at most `max_bytes` of the reply file at `path` (the rest is not
// read at all), opened without following a link and only when it is a
// regular file. When the file is longer, the text is cut after the last
// line end within the bound (or at the bound when a line is longer). False,
// with the reason, when the file cannot be opened or read.
bool read_reply_file(const char* path, std::size_t max_bytes, ReplyText& reply, Error* error);

// Removes a reply file left at `path` by an earlier run, so that the reply
// read after this run is this run's. True when none is left; false, with
// the reason, when one stays.
bool remove_old_reply_file(const char* path, Error* error);

// Adds one line of the gateway's own to the end of a reply body, after an
// empty line, as quorimal separates its answers.
void append_reply_note(std::string& body, std::string_view line);

// The gateway's lines, for a reply cut at `max_bytes`, a request cut after
// `max_commands` command lines, a run stopped after `seconds`, and a mail
// of which `lines` lines were left out as not being commands.
std::string reply_cut_note(std::size_t max_bytes);
std::string commands_cut_note(int max_commands);
std::string time_limit_note(int seconds);
std::string skipped_lines_note(int lines);

}  // namespace quorimal::gateway
