/*
 * Prepares raw mail for its readers: the postmark is cut off, GMime parses the rest, and the
 * header fields are copied into an IncomingMessage that no longer needs the GMime object.
 */
#include "gateway/parsed_message.h"

namespace quorimal::gateway {

std::string_view skip_postmark(std::string_view bytes) {
  // The space decides: a real "From:" field has a colon as its fifth byte and is left alone.
  if (bytes.substr(0, 5) != "From ") return bytes;
  const std::size_t end = bytes.find('\n');
  // A postmark with no line after it leaves nothing to parse.
  return end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
}

GObjectPtr<GMimeMessage> parse_mime_message(std::string_view bytes) {
  ensure_gmime();
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  return GObjectPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

void take_header_fields(GMimeMessage* parsed, IncomingMessage& message) {
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(parsed));
  const int count = list != nullptr ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_name(header);
    const char* value = g_mime_header_get_raw_value(header);
    // A null must not reach std::string, so it becomes an empty text.
    message.headers.push_back({name != nullptr ? name : "", value != nullptr ? value : "", {}});
  }
  // A missing Subject or Message-ID leaves the member of `message` as it was.
  if (const char* subject = g_mime_message_get_subject(parsed)) message.subject = subject;
  if (const char* id = g_mime_message_get_message_id(parsed)) message.message_id = id;
}

}  // namespace quorimal::gateway
