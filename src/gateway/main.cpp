// quorimal-gateway: answers one mail to a list address. A mail server runs
// it once per message, with the message on standard input and the list
// directory as argument; see quorimal-gateway(8).
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gateway/gateway.h"
#include "gateway/gateway_config.h"
#include "gateway/outcome.h"

namespace {

using namespace quorimal::gateway;

// Reads standard input up to `limit` bytes and one more, so that the caller
// can tell an input that is too large. False on a read error.
bool read_input(std::string& bytes, std::size_t limit) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (bytes.size() <= limit) bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// One line on standard error (which the mail server puts into a bounce)
// and in the mail log, where the operator looks for dropped requests.
void report(int priority, const std::string& line) {
  std::fprintf(stderr, "quorimal-gateway: %s\n", line.c_str());
  syslog(priority, "%s", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  openlog("quorimal-gateway", LOG_PID, LOG_MAIL);
  const std::vector<std::string> args(argv, argv + argc);

  CommandLine command_line;
  if (auto error = parse_command_line(args, command_line)) {
    report(LOG_ERR, *error);
    return kExitUsage;
  }
  GatewayConfig config;
  if (auto error = load_config(command_line, QUORIMAL_GATEWAY_CONFIG, config)) {
    report(LOG_ERR, *error);
    return kExitConfig;
  }

  std::string input;
  if (!read_input(input, kMaxMessageSize)) {
    report(LOG_ERR, std::string("cannot read the message: ") + std::strerror(errno));
    return kExitTempFail;
  }

  Envelope envelope;
  envelope.sender = environment_value("SENDER");
  envelope.recipient = environment_value("RECIPIENT").value_or("");

  const Outcome outcome = deliver(config, envelope, input);
  if (outcome.status != kExitOk) {
    report(outcome.status == kExitTempFail ? LOG_WARNING : LOG_ERR, outcome.reason);
  } else if (!outcome.replied) {
    report(LOG_INFO, outcome.reason);
  }
  return outcome.status;
}
