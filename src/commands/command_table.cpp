/*
 * Carries out one split command line: it is logged, its words are put in capitals, the word is
 * looked up in the shared command table, and one switch branch writes a reply or calls a list,
 * membership or confirmation operation. The branches share the RunState, so a command can change
 * what follows it: ADDRESS replaces the sender that later commands act for, and QUIT and a
 * tearline drop the rest of the request.
 */
#include "commands/command_table.h"

#include "common/ascii.h"
#include "confirm/confirmation.h"
#include "lists/list_directory.h"
#include "lists/membership.h"
#include "reply/text_replies.h"

namespace quorimal {

namespace {

void upper_case(std::string& text) {
  for (char& c : text) c = upper_ascii(c);
}

}  // namespace

// The word must not be null; an empty one matches no entry and gives CMD_OTHER.
CommandCode classify_command(const char* word) { return command_code(word); }

void execute_command(RunState& run, CommandLine command) {
  std::string& word = command.word;
  std::string& argument = command.argument;
  Directory& dir = run.dir;
  run.log.log_command(dir, run.sender, word, argument);
  // Only after logging, which has to show the words as typed; raw_argument keeps its case for
  // ADDRESS.
  upper_case(word);
  upper_case(argument);

  TextWriter& reply = run.reply;
  switch (classify_command(word.c_str())) {
    case CommandCode::CMD_HELP:
      send_help(dir, reply);
      break;
    case CommandCode::CMD_INDEX:
      index_lists(dir, reply);
      break;
    case CommandCode::CMD_FAQ:
      send_faq(dir, reply, argument);
      break;
    case CommandCode::CMD_SUB:
      // Secure mode implies confirmation mode, so it is tested first; the other order would never
      // reach the secure numbers.
      if (run.secure_mode)
        start_secure_confirmation(dir, reply, argument, run.sender, dir.now());
      else if (run.confirmation_mode)
        start_confirmation(dir, reply, argument, run.sender, dir.now());
      else
        update_membership(dir, reply, argument, run.sender, Change::kSubscribe);
      break;
    case CommandCode::CMD_UNS:
      update_membership(dir, reply, argument, run.sender, Change::kUnsubscribe);
      break;
    case CommandCode::CMD_QUERY:
      query_lists(dir, reply, run.sender);
      break;
    case CommandCode::CMD_QUIT:
      reply.write("QUIT: End of quorimal request from user; all other input ignored.\n");
      run.request.discard_rest();
      break;
    case CommandCode::CMD_DISCONNECT:
      reply.write("Disconnecting you from all lists.\n");
      for_each_list(dir, [&](const std::string& list_name) {
        unsubscribe_list(dir, reply, list_name, run.sender);
      });
      break;
    case CommandCode::CMD_TEARLINE:
      reply.write("Signature or tearline detected, end of process.\n");
      run.request.discard_rest();
      break;
    case CommandCode::CMD_SET:
    case CommandCode::CMD_REV:
      reply.write("Sorry, the requested command not implemented in this QUORIMAL");
      break;
    case CommandCode::CMD_ADDRESS:
      // In secure mode a number may only ever be mailed to the request's own
      // sender, so no request acts for another address.
      if (run.secure_mode) {
        reply.write(
            "ADDRESS refused: this server does not let a request act for another address.\n");
        break;
      }
      run.set_sender(command.raw_argument);
      reply.printf("ADDRESS %s accepted for following commands.\n", run.sender.c_str());
      break;
    case CommandCode::CMD_CONFIRM:
      if (run.secure_mode)
        confirm_secure_subscription(dir, reply, argument, dir.now(), run.number_lifetime);
      else
        confirm_subscription(dir, reply, argument);
      break;
    // A line of blanks alone also ends here, since its word is empty.
    case CommandCode::CMD_OTHER:
      reply.write("I don't recognize that command.  HELP will give you more information.\n");
      break;
  }
}

}  // namespace quorimal
