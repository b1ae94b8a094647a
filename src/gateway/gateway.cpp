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
#include "gateway/list_changes.h"
#include "gateway/loop_guard.h"
#include "gateway/mail_address.h"
#include "gateway/owner_notice.h"
#include "gateway/post_moderation.h"
#include "gateway/quorimal_run.h"
#include "gateway/reply_file.h"
#include "gateway/reply_mail.h"
#include "gateway/reply_quota.h"
#include "gateway/request_file.h"
#include "gateway/sender.h"
#include "gateway/site_fault.h"

namespace quorimal::gateway {
namespace {

Outcome no_reply(std::string reason) { return fail(kExitOk, std::move(reason)); }

// A failure on the file `name` of the list directory: the mail waits, and
// the reason says what to mend.
Outcome file_fault(const GatewayConfig& config, const Error& error, const char* name) {
  return fail(kExitTempFail,
              error.text + "; " + file_hint(error.number, config.list_directory, name));
}

// What the deciding found: the mail may be answered, and how.
struct Request {
  IncomingMessage message;
  std::string sender;       // the address the reply goes to and commands act for
  std::string own_address;  // the reply's From:
  // The command of a command address (LOCAL+confirm-NUMBER@DOMAIN), which
  // then is all the mail does.
  std::optional<AddressCommand> by_address;
};

// What the run under the lock left for the reply.
struct Answer {
  QuorimalRun run;
  ReplyText reply_file;
  bool commands_cut = false;
  int skipped_lines = 0;
  std::int64_t counted_at = 0;  // when the reply was counted against the cap
  std::optional<Outcome> withheld;
};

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
      // directory the gateway has just written to: a full disk, or an
      // owner or mode the operator must mend.
      return fail(kExitTempFail,
                  run.detail + "; " + file_hint(EACCES, config.list_directory, kReplyFileName));
    case QuorimalRun::Kind::kTemporary:
      return fail(kExitTempFail, run.detail);
    case QuorimalRun::Kind::kNotStarted:
      return fail(kExitTempFail, "cannot run " + config.quorimal_path + ": " +
                                     std::strerror(run.spawn_error) + "; " +
                                     program_hint("quorimal", config.quorimal_path, config));
    case QuorimalRun::Kind::kAbnormal:
      break;
  }
  // A crash is no fault of the subscriber's: the mail waits for the
  // operator, who finds the reason in the log.
  return fail(kExitTempFail, run.detail);
}

// Where the reply address is to be set, for the message that says it is
// missing.
std::string where_to_set_from(const GatewayConfig& config) {
  const std::string file = config.config_path.empty() ? "the config file" : config.config_path;
  return "set from = local@domain in " + file + ", or pass --from=local@domain";
}

// Deciding: whether the mail is answered at all, for whom and from which
// address. Looks at the mail, its envelope and the ban file; runs nothing
// and changes no file. Nothing when the mail goes on; otherwise how it ends.
std::optional<Outcome> decide(const GatewayConfig& config, const Envelope& envelope,
                              std::string_view message_bytes, Request& request) {
  if (message_bytes.size() > kMaxMessageSize) {
    return fail(kExitDataErr, "message too large for a request (over " +
                                  std::to_string(kMaxMessageSize) + " bytes)");
  }
  if (!parse_message(message_bytes, request.message))
    return fail(kExitDataErr, "input is not a mail message");
  if (!request.message.unreadable.empty()) return fail(kExitTempFail, request.message.unreadable);

  // Mail to LOCAL+confirm-NUMBER@DOMAIN and the like carries out that
  // command alone.
  request.by_address = address_command(envelope.recipient);

  // The reply comes from the configured address, else from the address the
  // request was sent to, without any command in it.
  request.own_address = config.reply_from;
  const std::string& recipient =
      request.by_address ? request.by_address->base_address : envelope.recipient;
  if (request.own_address.empty() && is_safe_address(recipient)) request.own_address = recipient;

  const SenderChoice sender = choose_sender(envelope.sender, request.message);
  if (auto reason = reason_not_to_reply(request.message, sender, request.own_address))
    return no_reply(*reason);
  if (sender.kind == SenderChoice::Kind::kNone)
    return fail(kExitDataErr, "the message names no sender");
  if (!is_safe_address(sender.address))
    return fail(kExitDataErr, "sender address from " + sender.source + " is not usable");
  request.sender = sender.address;
  if (request.own_address.empty()) {
    return fail(kExitTempFail,
                "no reply address: from is not set and the mail server gave no usable "
                "RECIPIENT; " +
                    where_to_set_from(config));
  }

  if (!config.ban_path.empty()) {
    // A ban file that cannot be read is the operator's to fix; meanwhile
    // the mail waits in the queue rather than being answered unchecked.
    std::string bans;
    if (Error error; !read_ban_file(config.ban_path, bans, &error)) {
      return fail(kExitTempFail, error.text + "; " + gateway_user() +
                                     ", whom the gateway runs as, must be able to read it");
    }
    if (is_banned(bans, request.sender)) return no_reply("the sender is in the ban file");
  }

  // The owner's answer to a hold notice is carried out by the post code;
  // it is no request for quorimal.
  if (const std::vector<ModerationCommand> decisions =
          moderation_commands(request.by_address, request.message, config.max_commands);
      !decisions.empty()) {
    return moderate_by_mail(config, decisions, request.sender, request.own_address, request.message,
                            std::time(nullptr));
  }
  return std::nullopt;
}

// Counts the reply to `address` against its daily cap. Nothing when it may
// go; otherwise how the delivery ends: withheld, or retried when the count
// cannot be kept.
std::optional<Outcome> count_reply(const GatewayConfig& config, const std::string& address,
                                   std::int64_t now) {
  QuotaDecision quota;
  if (Error error;
      !take_reply(kQuotaFileName, address, now, config.max_replies_per_day, quota, &error)) {
    return file_fault(config, error, kQuotaFileName);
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

// Running: under the gateway's lock on the list directory, the request
// file, quorimal's run, its reply file and the count of the reply. Nothing
// when the answer is there to be mailed (or withheld); otherwise how the
// delivery ends.
std::optional<Outcome> run_request(const GatewayConfig& config, const Request& request,
                                   Answer& answer) {
  GatewayLock lock;
  if (Error error; !lock_list_directory(config, lock, &error)) return wait_in_queue(error);

  if (Error error; !remove_old_reply_file(kReplyFileName, &error))
    return file_fault(config, error, kReplyFileName);
  const CommandText text = request.by_address
                               ? CommandText{request.by_address->command_line + "\n", 0}
                               : command_text(normalize_command_text(request.message.command_text),
                                              request.message.subject);
  answer.skipped_lines = text.skipped;
  const LimitedCommands commands = limit_commands(text.lines, config.max_commands);
  answer.commands_cut = commands.cut;
  if (Error error; !write_request_file(
          kRequestFileName, request_file_content(request.sender, commands.text), &error)) {
    return file_fault(config, error, kRequestFileName);
  }

  answer.run = run_quorimal(config);
  const QuorimalRun& run = answer.run;
  if (Outcome result = outcome_of_run(run, config);
      result.status != kExitOk ||
      (run.kind != QuorimalRun::Kind::kAnswered && run.kind != QuorimalRun::Kind::kTimedOut)) {
    remove_work_files();
    return result;
  }
  // A run stopped for its time may have left no reply file at all; the
  // reply then says only that.
  if (Error error;
      !read_reply_file(kReplyFileName, config.max_reply_bytes, answer.reply_file, &error) &&
      !(run.kind == QuorimalRun::Kind::kTimedOut && error.number == ENOENT)) {
    remove_work_files();
    return file_fault(config, error, kReplyFileName);
  }
  remove_work_files();

  // The mail has been carried out; the cap decides only whether its reply
  // goes. It is counted under the lock that serialises every delivery to
  // this directory, and taken back should sendmail not take it.
  answer.counted_at = static_cast<std::int64_t>(std::time(nullptr));
  answer.withheld = count_reply(config, request.sender, answer.counted_at);
  if (answer.withheld && answer.withheld->status != kExitOk) return answer.withheld;
  return std::nullopt;
}

// A reply that sendmail did not take was never sent: it is taken back from
// the count, under the lock again, so that a mail the server retries is not
// charged for every try. Should that fail, the reply stays counted (the
// safe side of the cap) and the log says so.
void uncount_reply(const GatewayConfig& config, const std::string& address, std::int64_t counted_at,
                   Outcome& sent) {
  GatewayLock lock;
  Error error{EAGAIN, "the lock was busy"};
  if (lock.acquire(kLockFileName, config.lock_wait_seconds) == GatewayLock::Result::kLocked) {
    if (give_back_reply(kQuotaFileName, address, counted_at,
                        static_cast<std::int64_t>(std::time(nullptr)), &error))
      return;
  } else if (lock.error_number() != 0) {
    error = Error{lock.error_number(), std::strerror(lock.error_number())};
  }
  sent.reason += "; the reply stays counted in " + std::string(kQuotaFileName) + ": " + error.text;
}

// Replying: the reply mail from quorimal's answer, with the gateway's own
// notes, handed to sendmail.
Outcome send_answer(const GatewayConfig& config, Request& request, const Answer& answer) {
  std::string body = reply_body_from_file(answer.reply_file.text);
  ReplyAddresses addresses{request.own_address, request.sender, {}};
  IncomingMessage& message = request.message;
  // Replying to a confirmation mail then confirms through the Subject alone,
  // or through the address replied to. Only a reply that gives out a number
  // names one: a reply to any other must not confirm again.
  if (const std::string number = confirmation_number_in_reply(body); !number.empty()) {
    message.subject = subject_with_confirmation(message.subject, number);
    if (config.address_commands) {
      std::string reply_to = command_address(request.own_address, "confirm", number);
      if (is_safe_address(reply_to)) addresses.reply_to = std::move(reply_to);
    }
  } else {
    message.subject = subject_without_confirmation(message.subject);
  }
  if (answer.reply_file.cut) append_reply_note(body, reply_cut_note(config.max_reply_bytes));
  if (answer.run.kind == QuorimalRun::Kind::kTimedOut)
    append_reply_note(body, time_limit_note(config.time_limit_seconds));
  if (answer.commands_cut) append_reply_note(body, commands_cut_note(config.max_commands));
  if (answer.skipped_lines > 0) append_reply_note(body, skipped_lines_note(answer.skipped_lines));

  const std::string reply = compose_reply(addresses, message, body);
  if (reply.empty()) return fail(kExitTempFail, "the reply could not be composed");
  Outcome sent;
  if (Error error; !send_mail(config, request.sender, reply, &error)) {
    sent = fail(kExitTempFail, error.text);
    if (config.max_replies_per_day > 0)
      uncount_reply(config, request.sender, answer.counted_at, sent);
    return sent;
  }
  sent.replied = true;
  if (answer.run.kind == QuorimalRun::Kind::kTimedOut) sent.reason = answer.run.detail;
  return sent;
}

// The owner hears of every change the mail made to a list, whatever became
// of its reply; a notice that cannot be sent is logged, and the mail is not
// tried again for it (its changes are made).
void notify_owner(const GatewayConfig& config, const Request& request, const Answer& answer,
                  Outcome& outcome) {
  if (config.owner.empty()) return;
  const std::vector<ListChange> changes = list_changes(answer.reply_file.text, request.sender);
  if (changes.empty()) return;
  const NoticeText notice = list_change_notice(request.sender, changes);
  if (Error error;
      !send_owner_notice(config, request.own_address, notice.subject, notice.body, &error)) {
    outcome.reason += (outcome.reason.empty() ? "" : "; ") +
                      std::string("the notice to the owner was not sent: ") + error.text;
  }
}

}  // namespace

Outcome deliver(const GatewayConfig& config, const Envelope& envelope,
                std::string_view message_bytes) {
  Request request;
  if (std::optional<Outcome> end = decide(config, envelope, message_bytes, request)) return *end;
  Answer answer;
  std::optional<Outcome> end = run_request(config, request, answer);
  if (end) {
    end->notes = answer.run.messages;
    return *end;
  }
  Outcome outcome = answer.withheld ? *answer.withheld : send_answer(config, request, answer);
  notify_owner(config, request, answer, outcome);
  outcome.notes = answer.run.messages;
  return outcome;
}

}  // namespace quorimal::gateway
