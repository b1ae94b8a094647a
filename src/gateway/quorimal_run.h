// One run of quorimal in the list directory (the current directory), and
// what its end means for the delivery.
//
// quorimal ends with 0 after a normal run and with 1 both after a fatal
// error and after refusing a sender that is another mailing-list processor.
// The two are told apart by what it leaves behind: on a refusal it deletes
// FUNCTION.REP and writes no "Error!" line; a fatal error writes
// "Error! ..." to standard error. The gateway removes any old FUNCTION.REP
// before the run, so a reply file afterwards is always this run's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/contract.h"
#include "gateway/gateway_config.h"

namespace quorimal::gateway {

struct QuorimalRun {
  enum class Kind {
    kAnswered,    // exit 0: FUNCTION.REP holds the reply
    kRefused,     // the sender was refused: no reply must be sent
    kFatal,       // quorimal reported a fatal error (files it could not open)
    kNotStarted,  // the program could not be started
    kAbnormal,    // killed by a signal, or a normal end without a reply file
    kTemporary,   // a command failed for a cause that may pass: try the mail again later
    kTimedOut,    // stopped when its time budget was spent; FUNCTION.REP holds what was done
  };
  Kind kind = Kind::kNotStarted;
  int spawn_error = 0;
  std::string detail;  // the first "Error!" line, or a description of the end
  // Every line quorimal wrote to its standard error but its start banner:
  // its warnings, for the gateway's log.
  std::vector<std::string> messages;
};

// quorimal's standard error as lines, without the banner, empty lines and
// line ends; at most `max_lines` of them.
std::vector<std::string> quorimal_messages(std::string_view error_output,
                                           std::size_t max_lines = 20);

// The environment quorimal gets: a fixed PATH, TZ when the gateway has one
// (quorimal's activity log uses local time), and QUORIMAL when a mode is
// configured. Nothing of the mail server's environment is passed on, so no
// variable of an incoming mail (such as SENDER) reaches it.
std::vector<std::string> quorimal_environment(const GatewayConfig& config);

// Interprets how a run ended. `reply_exists`: FUNCTION.REP is there.
QuorimalRun classify_quorimal_end(bool exited, int exit_code, int signal, bool reply_exists,
                                  const std::string& error_output);

// Runs quorimal with no arguments in the current directory, stopping it
// when config.time_limit_seconds are spent.
QuorimalRun run_quorimal(const GatewayConfig& config);

}  // namespace quorimal::gateway
