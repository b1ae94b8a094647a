#include "reply/text_replies.h"

#include <string>

#include "platform/text_reader.h"
#include "reply/failure_notice.h"

namespace quorimal {

bool show_text_file(Directory& dir, TextWriter& reply, std::string_view name) {
  auto resolved = dir.resolve(name);
  if (!resolved || !resolved->exists) return false;
  TextReader file;
  if (!file.open(dir, resolved->name.c_str())) return false;
  std::string_view chunk;
  while (file.next_chunk(chunk)) reply.write(chunk);
  // The text was cut short by the device: the reply is not what it should be.
  if (file.failed()) report_failure_to_retry(dir.console().err, resolved->name, file.error());
  return true;
}

void send_builtin_help(TextWriter& reply) {
  reply.write(
      "Simple help instructions for the FLIV quorimal processor..\n"
      "----------------------------------------------------------\n"
      "HELp (or ?)           This help information\n"
      "CONFIRM number        Submits confirmation number\n"
      "INDex                 Shows the list of available lists\n"
      "FAQ listname          Shows the FAQ (info) file for listname\n"
      "SUBscribe listname    Subscribes to listname\n"
      "UNSubscribe listname  Unsubscribes to listname\n"
      "QUEry                 Query the various lists to see which you are on\n"
      "\n"
      "DISconnect            Disconnects from ALL lists on this server\n"
      "\n"
      "Commands may be abbreviated down to 3 characters.\n"
      "\n");
}

void send_help(Directory& dir, TextWriter& reply) {
  if (!show_text_file(dir, reply, "QUORIMAL.HLP")) send_builtin_help(reply);
}

void send_faq(Directory& dir, TextWriter& reply, std::string_view list_name) {
  // A name too long for a file name has no FAQ file; the answer says so.
  std::string name(list_name);
  if (!show_text_file(dir, reply, name + ".faq"))
    reply.printf("Sorry, no FAQ file for %s.\n", name.c_str());
}

}  // namespace quorimal
