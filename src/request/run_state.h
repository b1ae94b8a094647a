// What one run shares between its operations: the request and reply
// streams, the address the commands act for, the raw argument of the current
// command line and the confirmation mode. One value of it lives for one run
// and is handed to every operation.
#pragma once

#include <string>
#include <string_view>

#include "platform/text_reader.h"
#include "platform/text_writer.h"

namespace quorimal {

// The sender address holds at most this many characters.
inline constexpr std::size_t kMaxSenderLength = 255;

struct RunState {
  TextReader request;        // FUNCTION.REQ, open for reading
  TextWriter reply;          // FUNCTION.REP, open for writing
  std::string sender;        // the address every command acts for
  std::string raw_argument;  // second word of the current command line, as typed
  bool confirmation_mode = false;
  bool log_warning_given = false;  // the activity log's failure is told once a run

  void set_sender(std::string_view address) { sender.assign(address.substr(0, kMaxSenderLength)); }
};

}  // namespace quorimal
