// What the commands of one run share: the list directory (with its clock
// and the run's message streams), the request and reply streams, the
// address the commands act for, the confirmation mode and the activity log.
// One value of it lives for one run and is handed to the command
// operations; the operations below them take what they use as parameters.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "commands/activity_log.h"
#include "common/contract.h"
#include "confirm/confirmation.h"
#include "platform/directory.h"
#include "platform/text_reader.h"
#include "platform/text_writer.h"

namespace quorimal {

// The sender address holds at most this many characters.

struct RunState {
  explicit RunState(Directory& directory) : dir(directory) {}

  Directory& dir;      // the list directory the run answers in
  TextReader request;  // FUNCTION.REQ, open for reading
  TextWriter reply;    // FUNCTION.REP, open for writing
  std::string sender;  // the address every command acts for
  bool confirmation_mode = false;
  // Requests may act only for their own sender, and confirmation numbers are
  // keyed, expire and are issued once a day per list and address. Implies
  // confirmation_mode.
  bool secure_mode = false;
  std::time_t number_lifetime = kSecureNumberLifetime;  // of a secure-mode number
  ActivityLog log;

  void set_sender(std::string_view address) { sender.assign(address.substr(0, kMaxSenderLength)); }
};

}  // namespace quorimal
