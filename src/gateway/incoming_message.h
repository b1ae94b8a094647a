// One incoming mail, read with GMime: the header fields the gateway decides
// on, and the command text of the body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorimal::gateway {

// Bounds of the MIME structure the gateway walks; mail programs stay far
// below them.
inline constexpr int kMaxMimeDepth = 32;
inline constexpr int kMaxMimeParts = 1000;

// A value is decoded the first time it is asked for (header_value), and
// kept: most fields of a mail (Received:, DKIM-Signature:, ...) are never
// read, a few (From:, Return-Path:) are read many times.
struct HeaderField {
  std::string name;                          // as written, e.g. "Auto-Submitted"
  std::string raw_value;                     // as written: folded, encoded words not decoded
  mutable std::optional<std::string> value;  // unfolded and decoded, once asked for
};

struct IncomingMessage {
  std::vector<HeaderField> headers;     // top-level header block, in order
  std::string subject;                  // decoded to UTF-8
  std::string message_id;               // without angle brackets; empty if none
  std::vector<std::string> references;  // message ids of References:, oldest first
  std::string mime_type;                // of the whole message, lower case, e.g. "multipart/report"
  bool has_delivery_status = false;     // some part is message/delivery-status or a report
  // The MIME structure is nested deeper than kMaxMimeDepth or has more
  // than kMaxMimeParts parts; it was not walked to the end. A mail of more
  // than kMaxMimeParts "Content-Type:" lines is marked before it is parsed
  // at all, and then holds nothing else.
  bool too_complex = false;
  // Text of the first text/plain part that is not an attachment, decoded
  // from its transfer encoding and converted to UTF-8. Without such a part,
  // the text of the first text/html part (html_to_text), and
  // command_text_from_html is set. Empty when the message has neither.
  std::string command_text;
  bool command_text_from_html = false;
  // Why the command text could not be read although the mail has one (the
  // HTML parser could not be loaded); the mail must wait, not be answered.
  std::string unreadable;
};

// Every value of the named header (letter case ignored), in order,
// unfolded and decoded to UTF-8.
std::vector<std::string> header_values(const IncomingMessage& message, std::string_view name);
// Whether the message has the named header (letter case ignored).
bool has_header(const IncomingMessage& message, std::string_view name);
// The first value of the named header, unfolded and decoded, or empty.
std::string header_value(const IncomingMessage& message, std::string_view name);

// Parses one RFC 5322 message as a mail server hands it to a pipe: an mbox
// "From " line at the top, as local delivery adds, is skipped. Returns false
// only when GMime finds no message at all in the bytes.
bool parse_message(std::string_view bytes, IncomingMessage& message);

}  // namespace quorimal::gateway
