// quorimal-gateway: answers one mail to a list address. A mail server runs
// it once per message, with the message on standard input and the list
// directory as argument; see quorimal-gateway(8).
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gateway/bounce_mode.h"
#include "gateway/gateway.h"
#include "gateway/gateway_config.h"
#include "gateway/gateway_log.h"
#include "gateway/list_headers.h"
#include "gateway/outcome.h"

namespace {

using namespace quorimal::gateway;

// Reads standard input up to `limit` bytes and one more, so that the caller
// can tell an input that is too large. False on a read error.
bool read_input(std::string& bytes, std::size_t limit) {
  // Room for the largest message at once: pages are only touched as the
  // message fills them, and a large one is not copied at every doubling.
  bytes.reserve(limit + 1);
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

// One line on standard error, which the mail server puts into its bounce
// or its log. The reason may quote a stranger's mail: it is escaped.
void tell_mail_server(const std::string& line) {
  std::fprintf(stderr, "quorimal-gateway: %s\n", escape_for_log(line, kLogLineLimit).c_str());
}

// A problem found before any mail is looked at: to standard error and to
// syslog, as the settings (and so the log file) may be what is wrong.
void report(int priority, const std::string& line) {
  tell_mail_server(line);
  syslog(priority, "%s", escape_for_log(line, kLogLineLimit).c_str());
}

// quorimal-gateway --list-headers LIST: prints, touches nothing, and so
// may run as any user.
int print_list_headers(const std::string& list, const GatewayConfig& config) {
  const ListHeaders headers = list_headers(list, config.reply_from, config.address_commands);
  if (!headers.error.empty()) {
    tell_mail_server(headers.error);
    return kExitUsage;
  }
  std::fputs(headers.text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? kExitOk : kExitCantCreat;
}

}  // namespace

int main(int argc, char** argv) {
  openlog("quorimal-gateway", LOG_PID, LOG_MAIL);
  // A file-size limit makes a write fail like a full disk instead of
  // killing the process; quorimal inherits this.
  std::signal(SIGXFSZ, SIG_IGN);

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
  if (!command_line.list_headers.empty())
    return print_list_headers(command_line.list_headers, config);

  // Run as root, the gateway and the quorimal it starts would create root's
  // files in the list directory and write wherever a mistake pointed them.
  if (::geteuid() == 0) {
    report(LOG_ERR,
           "refusing to run as root: have the mail server run it as the owner of the list "
           "directory (Postfix: the owner of the aliases file, or default_privs)");
    return kExitConfig;
  }

  // A log file the gateway creates belongs to the list directory's owner,
  // like every file it makes; that is decided from the current directory.
  // Should the directory be missing, the delivery says so below.
  if (::chdir(config.list_directory.c_str()) != 0) {
  }
  GatewayLog log;
  if (!config.log_path.empty()) {
    if (auto error = log.open_file(config.log_path)) report(LOG_ERR, *error);
  }

  Envelope envelope;
  envelope.sender = environment_value("SENDER");
  envelope.recipient = environment_value("RECIPIENT").value_or("");
  const std::string label = mail_label(envelope.sender, envelope.recipient);

  // --bounces=LIST: the mail is a delivery report for a list's posts.
  const bool bounce_mode = !command_line.bounces.empty();
  std::string input;
  Outcome outcome;
  if (!read_input(input, kMaxMessageSize)) {
    outcome = fail(kExitTempFail, std::string("cannot read the message: ") + std::strerror(errno));
  } else if (bounce_mode) {
    outcome = read_bounce(config, envelope, command_line.bounces, input);
  } else {
    outcome = deliver(config, envelope, input);
  }

  for (const std::string& note : outcome.notes) log.write(LOG_WARNING, label, "quorimal: " + note);
  const int priority = outcome.status == kExitOk         ? LOG_INFO
                       : outcome.status == kExitTempFail ? LOG_WARNING
                                                         : LOG_ERR;
  log.write(priority, label, bounce_mode ? bounce_outcome_text(outcome) : outcome_text(outcome));
  if (outcome.status != kExitOk) {
    tell_mail_server(outcome.reason);
  } else if (!outcome.replied && !bounce_mode) {
    tell_mail_server("no reply: " + outcome.reason);
  }
  return outcome.status;
}
