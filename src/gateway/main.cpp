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
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "gateway/bounce_mode.h"
#include "gateway/gateway.h"
#include "gateway/gateway_config.h"
#include "gateway/gateway_log.h"
#include "gateway/list_headers.h"
#include "gateway/outcome.h"
#include "gateway/post.h"
#include "gateway/site_fault.h"

namespace {

using namespace quorimal;
using namespace quorimal::gateway;

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// One line on standard error, which the mail server puts into its bounce,
// its deferral notice or its log. The reason may quote a stranger's mail:
// it is escaped.
void tell_mail_server(const std::string& line) {
  std::fprintf(stderr, "quorimal-gateway: %s\n", escape_for_log(line, kLogLineLimit).c_str());
}

// The mail waits in the queue for a fault of the site: one line to the
// mail server and one to the log (unless the log is standard error
// already). Returns the status that keeps the mail.
int site_fault(GatewayLog& log, const std::string& label, const std::string& reason) {
  const std::string line = reason + "; the mail waits in the queue until this is mended";
  if (!log.write(LOG_ERR, label, "failed with exit status 75: " + line)) tell_mail_server(line);
  return kExitTempFail;
}

// quorimal-gateway --list-headers LIST: prints, touches nothing, and so
// may run as any user.
int print_list_headers(const std::string& list, const GatewayConfig& config) {
  std::string headers;
  if (Error error;
      !list_headers(list, config.reply_from, config.address_commands, headers, &error)) {
    tell_mail_server(error.text);
    return kExitUsage;
  }
  std::fputs(headers.c_str(), stdout);
  return std::fflush(stdout) == 0 ? kExitOk : kExitTempFail;
}

int print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? kExitOk : kExitTempFail;
}

// quorimal-gateway --post=LIST and --resume: the post code's lines go to
// the log, and the first of them to the mail server when the mail waits
// and the log is standard error no more.
int run_posts(const CommandLine& command_line, const GatewayConfig& config,
              const Envelope& envelope, GatewayLog& log, const std::string& label) {
  const std::time_t now = std::time(nullptr);
  PostOutcome outcome;
  std::string input;
  if (command_line.resume) {
    outcome = resume_posts(config, now);
  } else if (!read_to_end(STDIN_FILENO, kMaxMessageSize, input, true)) {
    outcome.status = kExitTempFail;
    outcome.events.push_back(std::string("cannot read the message: ") + std::strerror(errno));
  } else {
    outcome = deliver_post(config, envelope, input, command_line.post, now);
  }
  bool told = true;
  for (std::size_t i = 0; i < outcome.events.size(); ++i) {
    const int priority = i > 0 || outcome.status == kExitOk ? LOG_INFO
                         : outcome.status == kExitTempFail  ? LOG_WARNING
                                                            : LOG_ERR;
    told = log.write(priority, label, outcome.events[i]) && told;
  }
  if (!told && outcome.status != kExitOk && !outcome.events.empty())
    tell_mail_server(outcome.events[0]);
  return outcome.status;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit makes a write fail like a full disk instead of
  // killing the process; quorimal inherits this.
  std::signal(SIGXFSZ, SIG_IGN);

  Envelope envelope;
  envelope.sender = environment_value("SENDER");
  envelope.recipient = environment_value("RECIPIENT").value_or("");
  const std::string label = mail_label(envelope.sender, envelope.recipient);
  // Syslog, or standard error, until the settings name a file.
  GatewayLog log;

  // Every mistake in the command line (the mail server's alias) or the
  // settings keeps the mail in the queue: it is the operator's to mend, and
  // a setting that asks for protection never runs without it.
  const std::vector<std::string> args(argv, argv + argc);
  CommandLine command_line;
  if (Error error; !parse_command_line(args, command_line, &error)) {
    return site_fault(log, label, "command line: " + error.text);
  }
  if (command_line.help) return print(usage_text(QUORIMAL_GATEWAY_CONFIG));
  if (command_line.version) return print("quorimal-gateway " QUORIMAL_VERSION "\n");
  GatewayConfig config;
  Error config_error;
  const bool config_right =
      load_config(command_line, QUORIMAL_GATEWAY_CONFIG, config, &config_error);
  if (!command_line.list_headers.empty()) {
    if (!config_right) {
      tell_mail_server(config_error.text);
      return kExitUsage;
    }
    return print_list_headers(command_line.list_headers, config);
  }

  // A log file the gateway creates belongs to the list directory's owner,
  // like every file it makes; that is decided from the current directory.
  // Should the directory be missing, the delivery says so below.
  if (::chdir(config.list_directory.c_str()) != 0) {
  }
  if (!config.log_path.empty()) {
    // The operator asked for this file: a log that cannot be written is a
    // fault of the site, and the mail waits rather than go unrecorded.
    if (Error error; !log.open_file(config.log_path, &error)) {
      return site_fault(log, label, error.text + "; " + log_hint(error.number, config.log_path));
    }
  }
  if (!config_right) {
    return site_fault(log, label,
                      config_error.text + " (quorimal-admin " + config.list_directory +
                          " check names every mistake)");
  }

  // Run as root, the gateway and the quorimal it starts would create root's
  // files in the list directory and write wherever a mistake pointed them.
  if (::geteuid() == 0) {
    return site_fault(log, label,
                      "refusing to run as root: have the mail server run it as the owner of the "
                      "list directory (Postfix: the owner of the aliases file, or default_privs)");
  }

  if (command_line.resume || !command_line.post.empty())
    return run_posts(command_line, config, envelope, log, label);

  // --bounces=LIST: the mail is a delivery report for a list's posts.
  const bool bounce_mode = !command_line.bounces.empty();
  std::string input;
  Outcome outcome;
  if (!read_to_end(STDIN_FILENO, kMaxMessageSize, input, true)) {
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
  const bool told = log.write(priority, label,
                              bounce_mode ? bounce_outcome_text(outcome) : outcome_text(outcome));
  if (told) return outcome.status;
  if (outcome.status != kExitOk) {
    tell_mail_server(outcome.reason);
  } else if (!outcome.replied && !bounce_mode) {
    tell_mail_server("no reply: " + outcome.reason);
  }
  return outcome.status;
}
