#include "gateway/gateway.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "gateway/address_command.h"
#include "gateway/ban_list.h"
#include "gateway/command_text.h"
#include "gateway/gateway_lock.h"
#include "gateway/incoming_message.h"
#include "gateway/loop_guard.h"
#include "gateway/mail_address.h"
#include "gateway/quorimal_run.h"
#include "gateway/reply_file.h"
#include "gateway/reply_mail.h"
#include "gateway/reply_quota.h"
#include "gateway/request_file.h"
#include "gateway/sender.h"

namespace quorimal::gateway {
namespace {

Outcome no_reply(std::string reason) { return fail(kExitOk, std::move(reason)); }

// The request and reply files hold a stranger's mail; they are not kept
// once the reply is on its way. A failure here harms nothing: the next run
// overwrites both. Removing a name never follows a link.
void remove_work_files() {
  std::remove(kRequestFileName);
  std::remove(kReplyFileName);
}

Outcome outcome_of_run(const QuorimalRun& run, const GatewayConfig& config) {
  switch (run.kind) {
    case QuorimalRun::Kind::kAnswered:
    case QuorimalRun::Kind::kTimedOut:
      return {};
    case QuorimalRun::Kind::kRefused:
      return no_reply(run.detail);
    case QuorimalRun::Kind::kFatal:
      // quorimal's fatal errors are files it could not open or finish in a
      // directory the gateway has just written to: a full disk or a
      // passing permission problem. The request is retried later.
    case QuorimalRun::Kind::kTemporary:
      return fail(kExitTempFail, run.detail);
    case QuorimalRun::Kind::kNotStarted:
      return fail_from_errno(run.spawn_error, kExitConfig, "cannot run " + config.quorimal_path);
    case QuorimalRun::Kind::kAbnormal:
      break;
  }
  // A crash would crash again on every retry: give the mail back at once.
  return fail(kExitSoftware, run.detail);
}

// Where the reply address is to be set, for the message that says it is
// missing.
std::string where_to_set_from(const GatewayConfig& config) {
  const std::string file = config.config_path.empty() ? "the config file" : config.config_path;
  return "set from = local@domain in " + file + ", or pass --from=local@domain";
}

// Counts the reply to `address` against its daily cap. Nothing when it may
// go; otherwise how the delivery ends: withheld, or retried when the count
// cannot be kept.
std::optional<Outcome> count_reply(const GatewayConfig& config, const std::string& address,
                                   std::int64_t now) {
  const QuotaDecision quota = take_reply(kQuotaFileName, address, now, config.max_replies_per_day);
  if (quota.error != 0) {
    return fail_from_errno(quota.error, kExitTempFail,
                           "cannot update " + std::string(kQuotaFileName));
  }
  if (quota.allowed) return std::nullopt;
  Outcome withheld = no_reply(
      quota.table_full
          ? "no room in " + std::string(kQuotaFileName) + " to count a reply to a new address (" +
                std::to_string(kMaxQuotaAddresses) + " addresses, each at its cap)"
          : "the sender had " + std::to_string(config.max_replies_per_day) +
                " replies in the last 24 hours (max_replies_per_day)");
  withheld.withheld = true;
  return withheld;
}

// A reply that sendmail did not take was never sent: it is taken back from
// the count, under the lock again, so that a mail the server retries is not
// charged for every try. Should that fail, the reply stays counted (the
// safe side of the cap) and the log says so.
void uncount_reply(const GatewayConfig& config, const std::string& address, std::int64_t counted_at,
                   Outcome& sent) {
  GatewayLock lock;
  int error = EAGAIN;
  if (lock.acquire(kLockFileName, config.lock_wait_seconds) == GatewayLock::Result::kLocked) {
    error = give_back_reply(kQuotaFileName, address, counted_at,
                            static_cast<std::int64_t>(std::time(nullptr)));
  } else if (lock.error_number() != 0) {
    error = lock.error_number();
  }
  if (error != 0) {
    sent.reason +=
        "; the reply stays counted in " + std::string(kQuotaFileName) + ": " + std::strerror(error);
  }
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
  if (!message.unreadable.empty()) return fail(kExitTempFail, message.unreadable);

  // Mail to LOCAL+confirm-NUMBER@DOMAIN and the like carries out that
  // command alone.
  const std::optional<AddressCommand> by_address = address_command(envelope.recipient);

  // The reply comes from the configured address, else from the address the
  // request was sent to, without any command in it.
  std::string own_address = config.reply_from;
  const std::string& recipient = by_address ? by_address->base_address : envelope.recipient;
  if (own_address.empty() && is_safe_address(recipient)) own_address = recipient;

  const SenderChoice sender = choose_sender(envelope.sender, message);
  if (auto reason = reason_not_to_reply(message, sender, own_address)) return no_reply(*reason);
  if (sender.kind == SenderChoice::Kind::kNone)
    return fail(kExitDataErr, "the message names no sender");
  if (!is_safe_address(sender.address)) {
    return fail(kExitDataErr, "sender address from " + sender.source + " is not usable");
  }
  if (own_address.empty()) {
    return fail(kExitConfig,
                "no reply address: from is not set and the mail server gave no usable "
                "RECIPIENT; " +
                    where_to_set_from(config));
  }

  if (!config.ban_path.empty()) {
    // A ban file that cannot be read is the operator's to fix; meanwhile
    // the mail waits in the queue rather than being answered unchecked.
    const BanFile bans = read_ban_file(config.ban_path);
    if (bans.error) return fail(kExitTempFail, *bans.error);
    if (is_banned(bans.text, sender.address)) return no_reply("the sender is in the ban file");
  }

  if (::chdir(config.list_directory.c_str()) != 0) {
    return fail_from_errno(errno, kExitConfig, "list directory " + config.list_directory);
  }

  ReplyText reply_file;
  LimitedCommands commands;
  int skipped_lines = 0;
  QuorimalRun run;
  std::int64_t counted_at = 0;
  {
    GatewayLock lock;
    switch (lock.acquire(kLockFileName, config.lock_wait_seconds)) {
      case GatewayLock::Result::kLocked:
        break;
      case GatewayLock::Result::kTimedOut:
        return fail(kExitTempFail, "list directory busy: no lock within " +
                                       std::to_string(config.lock_wait_seconds) + " seconds");
      case GatewayLock::Result::kError:
        return fail_to_open(lock.error_number(), kExitCantCreat,
                            config.list_directory + "/" + kLockFileName);
    }

    if (std::remove(kReplyFileName) != 0 && errno != ENOENT) {
      return fail_from_errno(errno, kExitCantCreat,
                             "cannot remove old " + std::string(kReplyFileName));
    }
    const CommandText text =
        by_address ? CommandText{by_address->command_line + "\n", 0}
                   : command_text(normalize_command_text(message.command_text), message.subject);
    skipped_lines = text.skipped;
    commands = limit_commands(text.lines, config.max_commands);
    if (Outcome written =
            write_file(kRequestFileName, request_file_content(sender.address, commands.text));
        written.status != kExitOk) {
      return written;
    }

    run = run_quorimal(config);
    Outcome result = outcome_of_run(run, config);
    result.notes = run.messages;
    if (result.status != kExitOk ||
        (run.kind != QuorimalRun::Kind::kAnswered && run.kind != QuorimalRun::Kind::kTimedOut)) {
      remove_work_files();
      return result;
    }
    // A run stopped for its time may have left no reply file at all; the
    // reply then says only that.
    if (!read_reply_file(kReplyFileName, config.max_reply_bytes, reply_file) &&
        !(run.kind == QuorimalRun::Kind::kTimedOut && errno == ENOENT)) {
      const int error = errno;
      remove_work_files();
      Outcome failed = fail_to_open(error, kExitTempFail, kReplyFileName);
      failed.notes = run.messages;
      return failed;
    }
    remove_work_files();

    // The mail has been carried out; the cap decides only whether its reply
    // goes. It is counted under the lock that serialises every delivery to
    // this directory, and taken back below should sendmail not take it.
    counted_at = static_cast<std::int64_t>(std::time(nullptr));
    if (std::optional<Outcome> stop = count_reply(config, sender.address, counted_at)) {
      stop->notes = run.messages;
      return *stop;
    }
  }  // the lock is released here: sending needs no list directory

  std::string body = reply_body_from_file(reply_file.text);
  ReplyAddresses addresses{own_address, sender.address, {}};
  // Replying to a confirmation mail then confirms through the Subject alone,
  // or through the address replied to. Only a reply that gives out a number
  // names one: a reply to any other must not confirm again.
  if (const std::string number = confirmation_number_in_reply(body); !number.empty()) {
    message.subject = subject_with_confirmation(message.subject, number);
    if (config.address_commands) {
      std::string reply_to = command_address(own_address, "confirm", number);
      if (is_safe_address(reply_to)) addresses.reply_to = std::move(reply_to);
    }
  } else {
    message.subject = subject_without_confirmation(message.subject);
  }
  if (reply_file.cut) append_reply_note(body, reply_cut_note(config.max_reply_bytes));
  if (run.kind == QuorimalRun::Kind::kTimedOut)
    append_reply_note(body, time_limit_note(config.time_limit_seconds));
  if (commands.cut) append_reply_note(body, commands_cut_note(config.max_commands));
  if (skipped_lines > 0) append_reply_note(body, skipped_lines_note(skipped_lines));

  const std::string reply = compose_reply(addresses, message, body);
  Outcome sent = reply.empty() ? fail(kExitSoftware, "the reply could not be composed")
                               : send_reply(config, sender.address, reply);
  sent.notes = run.messages;
  if (sent.status != kExitOk && config.max_replies_per_day > 0)
    uncount_reply(config, sender.address, counted_at, sent);
  if (sent.status == kExitOk) {
    sent.replied = true;
    if (run.kind == QuorimalRun::Kind::kTimedOut) sent.reason = run.detail;
  }
  return sent;
}

}  // namespace quorimal::gateway
