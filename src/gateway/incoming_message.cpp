#include "gateway/incoming_message.h"

#include <gmime/gmime.h>

#include <algorithm>

#include "common/ascii.h"
#include "gateway/gmime_support.h"
#include "gateway/html_text.h"
#include "gateway/parsed_message.h"

namespace quorimal::gateway {
namespace {

std::string take_gchar(char* text) {
  const GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

std::string mime_type_of(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type == nullptr) return "text/plain";
  std::string result = take_gchar(g_mime_content_type_get_mime_type(type));
  for (char& c : result) c = g_ascii_tolower(c);
  return result;
}

bool is_attachment(GMimeObject* object) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  return disposition != nullptr && g_mime_content_disposition_is_attachment(disposition);
}

// The text of a text part, decoded from its transfer encoding and converted
// to UTF-8 from its charset when GMime knows it. Unlike GMime's own
// g_mime_text_part_get_text, which hands back a C string, this keeps the
// length, so a NUL byte in the body does not cut off the lines after it.
std::string text_of(GMimeTextPart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (content == nullptr) return {};
  GObjectPtr<GMimeStream> memory(g_mime_stream_mem_new());
  const char* charset = g_mime_text_part_get_charset(part);
  GObjectPtr<GMimeFilter> convert;
  if (charset != nullptr && g_ascii_strcasecmp(charset, "utf-8") != 0)
    convert.reset(g_mime_filter_charset_new(charset, "utf-8"));
  GObjectPtr<GMimeStream> filtered;
  if (convert) {
    filtered.reset(g_mime_stream_filter_new(memory.get()));
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), convert.get());
    g_mime_data_wrapper_write_to_stream(content, filtered.get());
    g_mime_stream_flush(filtered.get());
  } else {
    // Nothing to convert: a filter stream without filters would only copy.
    g_mime_data_wrapper_write_to_stream(content, memory.get());
  }
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
  if (bytes == nullptr || bytes->len == 0) return {};
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Where a walk of the MIME tree has come to.
struct Walk {
  int parts = 0;
  bool found_text = false;  // the first text/plain part has been read
  // The first text/html part: its text stands in when no text/plain part
  // comes, and is only made then.
  GMimeTextPart* html = nullptr;
};

// Walks the MIME tree depth-first in order. Forwarded messages
// (message/rfc822) are not entered: their text is someone else's mail, not
// the sender's commands. A structure deeper or larger than any mail program
// writes is not walked further: the message is marked, and gets no answer,
// so that no part of it (a report, a command) is silently left unseen.
void walk_parts(GMimeObject* object, IncomingMessage& message, Walk& walk, int depth) {
  if (object == nullptr || message.too_complex) return;
  if (depth > kMaxMimeDepth || ++walk.parts > kMaxMimeParts) {
    message.too_complex = true;
    return;
  }
  const std::string type = mime_type_of(object);
  if (type == "message/delivery-status" || type == "message/disposition-notification" ||
      type == "multipart/report") {
    message.has_delivery_status = true;
  }
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      walk_parts(g_mime_multipart_get_part(multipart, i), message, walk, depth + 1);
    }
    return;
  }
  if (walk.found_text || !GMIME_IS_TEXT_PART(object) || is_attachment(object)) return;
  if (type == "text/plain") {
    walk.found_text = true;
    message.command_text = text_of(GMIME_TEXT_PART(object));
  } else if (type == "text/html" && walk.html == nullptr) {
    walk.html = GMIME_TEXT_PART(object);
  }
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Whether the bytes hold more than kMaxMimeParts "Content-Type:" lines,
// counted before GMime sees them: GMime's parser spends time and memory
// that grow with the square of the nesting (a 16 MiB mail of 300,000
// nested multiparts took seconds and hundreds of MiB), and every level of
// nesting needs such a line. A structure with that many parts is refused
// anyway. Lines in a header or not, whatever their value (comments and
// folds may hide the type), all count, so the count is never below what
// GMime would build.
bool has_too_many_content_types(std::string_view bytes) {
  int count = 0;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
    if (!starts_with_ignoring_case(line, "content-type")) continue;
    // Blanks before the colon are old syntax that parsers still accept.
    line.remove_prefix(12);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.empty() && line.front() == ':' && ++count > kMaxMimeParts) return true;
  }
  return false;
}

// A field's value as GMime's g_mime_header_get_value gives it: unfolded,
// then its encoded words decoded and its 8-bit text converted to UTF-8.
const std::string& decoded_value(const HeaderField& field) {
  if (!field.value) {
    ensure_gmime();
    const GCharPtr unfolded(g_mime_utils_header_unfold(field.raw_value.c_str()));
    field.value = unfolded ? take_gchar(g_mime_utils_header_decode_text(nullptr, unfolded.get()))
                           : std::string();
  }
  return *field.value;
}

}  // namespace

std::vector<std::string> header_values(const IncomingMessage& message, std::string_view name) {
  std::vector<std::string> values;
  for (const HeaderField& field : message.headers) {
    if (equal_ignoring_case(field.name, name)) values.push_back(decoded_value(field));
  }
  return values;
}

bool has_header(const IncomingMessage& message, std::string_view name) {
  return std::any_of(message.headers.begin(), message.headers.end(), [&](const HeaderField& field) {
    return equal_ignoring_case(field.name, name);
  });
}

std::string header_value(const IncomingMessage& message, std::string_view name) {
  for (const HeaderField& field : message.headers) {
    if (equal_ignoring_case(field.name, name)) return decoded_value(field);
  }
  return {};
}

bool parse_message(std::string_view bytes, IncomingMessage& message) {
  message = IncomingMessage{};
  bytes = skip_postmark(bytes);
  if (has_too_many_content_types(bytes)) {
    message.too_complex = true;
    return true;
  }
  GObjectPtr<GMimeMessage> parsed = parse_mime_message(bytes);
  if (!parsed) return false;
  take_header_fields(parsed.get(), message);

  const std::string references = header_value(message, "References");
  if (!references.empty()) {
    GMimeReferences* refs = g_mime_references_parse(nullptr, references.c_str());
    if (refs != nullptr) {
      const int n = g_mime_references_length(refs);
      for (int i = 0; i < n; ++i)
        message.references.emplace_back(g_mime_references_get_message_id(refs, i));
      g_mime_references_free(refs);
    }
  }

  GMimeObject* body = g_mime_message_get_mime_part(parsed.get());
  message.mime_type = body != nullptr ? mime_type_of(body) : "text/plain";
  Walk walk;
  walk_parts(body, message, walk, 0);
  if (!walk.found_text && walk.html != nullptr) {
    message.unreadable = html_parser_problem();
    message.command_text = html_to_text(text_of(walk.html));
    message.command_text_from_html = true;
  }
  return true;
}

}  // namespace quorimal::gateway
