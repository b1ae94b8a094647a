// Prepared text in the reply: the operator's text files and the built-in help.
#pragma once

#include <string_view>

#include "platform/directory.h"
#include "platform/text_writer.h"

namespace quorimal {

// Copies a text file of the list directory into the reply. Returns whether
// the file was shown (even when empty); when it cannot be opened, nothing
// was written.
bool show_text_file(Directory& dir, TextWriter& reply, std::string_view name);

// HELP: the operator's QUORIMAL.HLP, or the built-in help when there is none.
void send_help(Directory& dir, TextWriter& reply);
void send_builtin_help(TextWriter& reply);
// FAQ: the list's NAME.faq, or a note that the list has none.
void send_faq(Directory& dir, TextWriter& reply, std::string_view list_name);

}  // namespace quorimal
