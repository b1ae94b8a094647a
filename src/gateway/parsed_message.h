// A mail as GMime parses it, and the header fields every reader of one
// takes from it: the request's reader and the post's read the same fields
// the same way.
#pragma once

#include <gmime/gmime.h>

#include <string_view>

#include "gateway/gmime_support.h"
#include "gateway/incoming_message.h"

namespace quorimal::gateway {

// `bytes` without the mbox postmark ("From sender date") that local
// delivery puts before the header block: it is no header field and would
// end GMime's reading of them.
std::string_view skip_postmark(std::string_view bytes);

// `bytes` parsed as one message (GMime copies them); empty when GMime makes
// no message of them.
GObjectPtr<GMimeMessage> parse_mime_message(std::string_view bytes);

// Copies the header fields of `parsed` into `message`, in their order, with
// its Subject and Message-ID as GMime decodes them.
void take_header_fields(GMimeMessage* parsed, IncomingMessage& message);

}  // namespace quorimal::gateway
