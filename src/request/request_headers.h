// The header block of a request: it names the sender.
#pragma once

#include <string>
#include <string_view>

#include "platform/text_reader.h"

namespace quorimal {

// Reads the header block up to and including its first empty line and
// returns the sender address from the last Apparently-From: line in it
// (empty when there is none).
std::string read_request_headers(TextReader& request);

// When `line` begins with `header` (exact case), sets `destination` to the
// rest of the line after the blanks that follow the header name, cut to the
// length a sender address may have.
void take_header(std::string_view header, std::string_view line, std::string& destination);

}  // namespace quorimal
