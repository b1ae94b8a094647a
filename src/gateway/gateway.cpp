#include "gateway/gateway.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "gateway/gateway_lock.h"
#include "gateway/incoming_message.h"
#include "gateway/loop_guard.h"
#include "gateway/mail_address.h"
#include "gateway/quorimal_run.h"
#include "gateway/reply_mail.h"
#include "gateway/request_file.h"
#include "gateway/sender.h"

namespace quorimal::gateway {
namespace {

Outcome no_reply(std::string reason) { return Outcome{kExitOk, std::move(reason), false}; }

bool read_reply_file(std::string& content) {
  std::ifstream in(kReplyFileName, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  content = text.str();
  return !in.bad();
}

// The request and reply files hold a stranger's mail; they are not kept
// once the reply is on its way. A failure here harms nothing: the next run
// overwrites both.
void remove_work_files() {
  std::remove(kRequestFileName);
  std::remove(kReplyFileName);
}

Outcome outcome_of_run(const QuorimalRun& run, const GatewayConfig& config) {
  switch (run.kind) {
    case QuorimalRun::Kind::kAnswered:
      return {};
    case QuorimalRun::Kind::kRefused:
      return no_reply(run.detail);
    case QuorimalRun::Kind::kFatal:
      // quorimal's fatal errors are files it could not open or finish in a
      // directory the gateway has just written to: a full disk or a
      // passing permission problem. The request is retried later.
      return fail(kExitTempFail, run.detail);
    case QuorimalRun::Kind::kNotStarted:
      return fail_from_errno(run.spawn_error, kExitConfig, "cannot run " + config.quorimal_path);
    case QuorimalRun::Kind::kAbnormal:
      break;
  }
  // A crash would crash again on every retry: give the mail back at once.
  return fail(kExitSoftware, run.detail);
}

}  // namespace

Outcome deliver(const GatewayConfig& config, const Envelope& envelope,
                std::string_view message_bytes) {
  if (message_bytes.size() > kMaxMessageSize) {
    return fail(kExitDataErr, "message too large for a request (over " +
                                  std::to_string(kMaxMessageSize) + " bytes)");
  }
  IncomingMessage message;
  if (!parse_message(message_bytes, message))
    return fail(kExitDataErr, "input is not a mail message");

  // The reply comes from the configured address, else from the address the
  // request was sent to.
  std::string own_address = config.reply_from;
  if (own_address.empty() && is_safe_address(envelope.recipient)) own_address = envelope.recipient;

  const SenderChoice sender = choose_sender(envelope.sender, message);
  if (auto reason = reason_not_to_reply(message, sender, own_address))
    return no_reply("no reply: " + *reason);
  if (sender.kind == SenderChoice::Kind::kNone)
    return fail(kExitDataErr, "the message names no sender");
  if (!is_safe_address(sender.address)) {
    return fail(kExitDataErr, "sender address from " + sender.source + " is not usable");
  }
  if (own_address.empty()) {
    return fail(kExitConfig, "no reply address: set \"from\" in the config or pass --from=ADDRESS");
  }

  if (::chdir(config.list_directory.c_str()) != 0) {
    return fail_from_errno(errno, kExitConfig, "list directory " + config.list_directory);
  }

  std::string reply_file;
  {
    GatewayLock lock;
    switch (lock.acquire(kLockFileName, config.lock_wait_seconds)) {
      case GatewayLock::Result::kLocked:
        break;
      case GatewayLock::Result::kTimedOut:
        return fail(kExitTempFail, "list directory busy: no lock within " +
                                       std::to_string(config.lock_wait_seconds) + " seconds");
      case GatewayLock::Result::kError:
        return fail_from_errno(lock.error_number(), kExitCantCreat,
                               config.list_directory + "/" + kLockFileName);
    }

    if (std::remove(kReplyFileName) != 0 && errno != ENOENT) {
      return fail_from_errno(errno, kExitCantCreat,
                             "cannot remove old " + std::string(kReplyFileName));
    }
    const std::string command_text = normalize_command_text(message.command_text);
    if (Outcome written =
            write_file(kRequestFileName, request_file_content(sender.address, command_text));
        written.status != kExitOk) {
      return written;
    }

    const QuorimalRun run = run_quorimal(config);
    Outcome result = outcome_of_run(run, config);
    if (run.kind != QuorimalRun::Kind::kAnswered) {
      remove_work_files();
      return result;
    }
    if (!read_reply_file(reply_file))
      return fail(kExitTempFail, "cannot read " + std::string(kReplyFileName));
    remove_work_files();
  }  // the lock is released here: sending needs no list directory

  const std::string reply = compose_reply(ReplyAddresses{own_address, sender.address}, message,
                                          reply_body_from_file(reply_file));
  if (reply.empty()) return fail(kExitSoftware, "the reply could not be composed");
  Outcome sent = send_reply(config, sender.address, reply);
  if (sent.status == kExitOk) sent.replied = true;
  return sent;
}

}  // namespace quorimal::gateway
