#include "gateway/bounce_mode.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/ascii.h"
#include "common/contract.h"
#include "gateway/address_command.h"
#include "gateway/bounce_mail.h"
#include "gateway/bounce_probe.h"
#include "gateway/bounce_report.h"
#include "gateway/bounce_state.h"
#include "gateway/gateway_lock.h"
#include "gateway/gateway_log.h"
#include "gateway/list_access.h"
#include "gateway/list_addresses.h"
#include "gateway/mail_address.h"
#include "gateway/owner_notice.h"
#include "gateway/quorimal_run.h"
#include "gateway/reply_file.h"
#include "gateway/reply_mail.h"
#include "gateway/request_file.h"
#include "gateway/site_fault.h"

namespace quorimal::gateway {
namespace {

Outcome done(std::string what) { return fail(kExitOk, std::move(what)); }

// A failure on the file `name` of the list directory: the report waits,
// and the reason says what to mend.
Outcome file_fault(const GatewayConfig& config, const Error& error, const std::string& name) {
  return fail(kExitTempFail,
              error.text + "; " + file_hint(error.number, config.list_directory, name));
}

// Every failure to keep the state may pass (a full disk, an I/O error, a
// planted directory the operator removes): the report is retried.
Outcome state_failure(const GatewayConfig& config, const Error& error) {
  return file_fault(config, error, kBounceFileName);
}

// A list that cannot be read: the report waits.
Outcome list_failure(const GatewayConfig& config, int error_number, std::string_view list) {
  const std::string name = std::string(list) + ".ML";
  return file_fault(
      config, Error{error_number, "cannot read list " + name + ": " + std::strerror(error_number)},
      name);
}

BounceRules rules_of(const GatewayConfig& config, std::int64_t now) {
  return BounceRules{config.bounce_days, config.bounce_window, now};
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The address the notices come from: the request address when set, where
// a reply is read, else the list's bounce address.
std::string notice_from(const GatewayConfig& config, const std::string& base) {
  return config.reply_from.empty() ? base : config.reply_from;
}

// The bounce address of `list`, which the probe's address is made from:
// the envelope sender of the list's posts. Without a bounce_address form or
// `from` to make it from, the address the report came to (the mail
// server's RECIPIENT) without what follows the delimiter; a mail server
// that rewrites addresses may hand over a local form there, so the settings
// are the sure way. Empty when there is no plain address.
std::string probe_base(const GatewayConfig& config, std::string_view list,
                       std::string_view recipient) {
  if (std::optional<std::string> address = bounce_address(config, list)) return *address;
  std::string base;
  if (const std::size_t at = recipient.rfind('@'); at != std::string_view::npos) {
    const std::string_view local = recipient.substr(0, at);
    base = std::string(local.substr(0, local.find(kAddressCommandDelimiter))) +
           std::string(recipient.substr(at));
  }
  return is_safe_address(base) ? base : std::string();
}

Outcome send_notice(const GatewayConfig& config, const std::string& envelope_from,
                    const std::string& to, const std::string& message) {
  if (message.empty()) return fail(kExitTempFail, "the notice could not be composed");
  GatewayConfig sending = config;
  sending.envelope_from = envelope_from;
  if (Error error; !send_mail(sending, to, message, &error)) return wait_in_queue(error);
  return {};
}

// Marks the members a report names, and sends the probes that are due.
Outcome mark_members(const GatewayConfig& config, const Envelope& envelope, std::string_view list,
                     const BounceReport& report) {
  if (!report.recognised) return done("no delivery report: nothing marked");
  if (report.failed.empty()) {
    return done("no permanent failure in the report (" + std::to_string(report.temporary) +
                " delayed or temporary): nothing marked");
  }
  std::vector<bool> members;
  if (const int error = find_list_members(list, report.failed, members); error != 0) {
    if (error == ENOENT) return done("there is no list " + std::string(list) + ": nothing marked");
    return list_failure(config, error, list);
  }
  std::vector<std::string> marked;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i]) marked.push_back(report.failed[i]);
  const std::string failed = joined(report.failed);
  if (marked.empty()) return done("failed: " + failed + "; none of them a member: nothing marked");

  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const BounceRules rules = rules_of(config, now);
  BounceState state;
  Error error;
  if (!load_bounce_state(kBounceFileName, rules, state, &error))
    return state_failure(config, error);

  std::string what = "failed: " + failed + "; marked:";
  std::vector<std::string> due;
  for (const std::string& address : marked) {
    switch (mark_bounce(state, list, address, rules)) {
      case Mark::kCounted:
        what += " " + address + " (day " +
                std::to_string(find_bounce_entry(state, list, address)->days.size()) + " of " +
                std::to_string(config.bounce_days) + ")";
        break;
      case Mark::kProbeDue:
        due.push_back(address);
        break;
      case Mark::kProbePending:
        what += " " + address + " (probe out)";
        break;
      case Mark::kNoRoom:
        what += " " + address + " (not kept: " + kBounceFileName + " is full of probes out)";
        break;
    }
  }

  Outcome outcome;
  if (!due.empty()) {
    const std::string base = probe_base(config, list, envelope.recipient);
    DirectoryKey key;
    if (base.empty()) {
      outcome =
          fail(kExitTempFail,
               "no probe address: neither bounce_address nor from is set, and the mail server "
               "gave no usable RECIPIENT");
    } else if (key.load(true) != DirectoryKey::State::kReady) {
      outcome = fail(kExitTempFail, std::string("no probe sent: the key file ") +
                                        kConfirmationKeyFile + " is unusable");
    }
    for (const std::string& address : due) {
      if (outcome.status != kExitOk) break;
      BounceEntry* entry = find_bounce_entry(state, list, address);
      const ProbeToken token{now, probe_mac(key, list, address, now)};
      const std::string envelope_from = probe_address(base, token);
      if (!is_safe_address(envelope_from)) {
        outcome = fail(kExitTempFail, "the probe address " + envelope_from + " is too long");
        break;
      }
      const std::string message =
          compose_notice(notice_from(config, base), address, probe_subject(list),
                         probe_text(list, address, entry->days.size(), config.reply_from));
      outcome = send_notice(config, envelope_from, address, message);
      if (outcome.status == kExitOk) {
        entry->probe_time = now;
        what += " " + address + " (probe sent)";
      }
    }
  }
  if (!save_bounce_state(kBounceFileName, state, &error)) return state_failure(config, error);
  if (outcome.status != kExitOk) return outcome;
  return done(what);
}

// Has quorimal carry out "unsubscribe LIST" for `address`. Nothing when it
// did (or the address was not on the list), else how the mail ends.
std::optional<Outcome> unsubscribe(const GatewayConfig& config, std::string_view list,
                                   const std::string& address) {
  const auto remove_work_files = [] {
    std::remove(kRequestFileName);
    std::remove(kReplyFileName);
  };
  if (Error error; !remove_old_reply_file(kReplyFileName, &error))
    return file_fault(config, error, kReplyFileName);
  const std::string command = "unsubscribe " + std::string(list) + "\n";
  if (Error error;
      !write_request_file(kRequestFileName, request_file_content(address, command), &error)) {
    return file_fault(config, error, kRequestFileName);
  }
  const QuorimalRun run = run_quorimal(config);
  ReplyText reply;
  Error read_error;
  const bool answered = run.kind == QuorimalRun::Kind::kAnswered &&
                        read_reply_file(kReplyFileName, config.max_reply_bytes, reply, &read_error);
  remove_work_files();
  Outcome failed;
  switch (run.kind) {
    case QuorimalRun::Kind::kAnswered:
      if (!answered) return file_fault(config, read_error, kReplyFileName);
      // quorimal's answer to the command, not the operator's greeting
      // before it, tells whether the member is off the list.
      for (const char* answer : {":  Unsubscribed.\r\n", ":  Already unsubscribed.\r\n"}) {
        if (reply.text.find("\nList " + std::string(list) + answer) != std::string::npos)
          return std::nullopt;
      }
      failed = fail(kExitTempFail, "quorimal did not unsubscribe " + address);
      break;
    case QuorimalRun::Kind::kRefused:
      failed = fail(kExitOk, "quorimal refused to act for " + address + ": " + run.detail);
      break;
    case QuorimalRun::Kind::kNotStarted:
      failed = fail(kExitTempFail, "cannot run " + config.quorimal_path + ": " +
                                       std::strerror(run.spawn_error) + "; " +
                                       program_hint("quorimal", config.quorimal_path, config));
      break;
    case QuorimalRun::Kind::kFatal:
      // As for a request: a file quorimal could not open or finish in the
      // list directory, for the operator to mend.
      failed = fail(kExitTempFail,
                    run.detail + "; " + file_hint(EACCES, config.list_directory, kReplyFileName));
      break;
    default:
      // A crash, a passing failure, a run out of time: the report waits
      // and is read again.
      failed = fail(kExitTempFail, run.detail);
      break;
  }
  failed.notes = run.messages;
  return failed;
}

// A report that came back to a probe's own address.
Outcome take_probe_bounce(const GatewayConfig& config, std::string_view list,
                          const ProbeToken& token, const BounceReport& report) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  if (!probe_token_current(token.time, now, config.bounce_window))
    return done("probe token out of date: nobody removed");
  BounceState state;
  Error error;
  if (!load_bounce_state(kBounceFileName, rules_of(config, now), state, &error))
    return state_failure(config, error);
  DirectoryKey key;
  switch (key.load(false)) {
    case DirectoryKey::State::kReady:
      break;
    case DirectoryKey::State::kMissing:
      return done("probe token, but no key file: nobody removed");
    case DirectoryKey::State::kUnusable:
      return fail(kExitTempFail, std::string("cannot check a probe token: the key file ") +
                                     kConfirmationKeyFile + " is unusable");
  }
  const BounceEntry* probed = nullptr;
  for (const BounceEntry& entry : state.entries) {
    // Every candidate is checked, so the time taken tells nothing.
    if (entry.probe_time == 0 || (entry.probe_time & 0xffffffff) != token.time ||
        !equal_ignoring_case(entry.list, list))
      continue;
    if (same_mac(probe_mac(key, list, entry.address, entry.probe_time), token.mac)) probed = &entry;
  }
  if (probed == nullptr) return done("probe token names no probe out: nobody removed");
  const std::string address = probed->address;
  const std::int64_t probe_time = probed->probe_time;
  if (!report.recognised || report.failed.empty()) {
    return done("mail to the probe address of " + address +
                " is no report of a permanent failure: nobody removed");
  }
  // A member already gone (by UNSUBSCRIBE, by the operator, with the list)
  // needs no removal, and the record is done with.
  std::vector<bool> member;
  const int read_error = find_list_members(list, {address}, member);
  if (read_error != 0 && read_error != ENOENT) return list_failure(config, read_error, list);
  if (read_error == ENOENT || !member.front()) {
    forget_bounce_entry(state, list, address);
    if (!save_bounce_state(kBounceFileName, state, &error)) return state_failure(config, error);
    return done("the probe of " + address + " came back, but it is not on " + std::string(list) +
                " any more");
  }
  if (std::optional<Outcome> stop = unsubscribe(config, list, address)) {
    if (stop->status != kExitOk) return *stop;
    forget_bounce_entry(state, list, address);
    if (!save_bounce_state(kBounceFileName, state, &error)) return state_failure(config, error);
    return done(stop->reason);
  }
  std::string what = "the probe of " + address + " came back: removed from " + std::string(list);
  if (!config.owner.empty()) {
    // As every notice to the owner: one that sendmail does not take is
    // logged, and the report is not tried again for it. A retry would find
    // the member gone and could no longer tell this removal from a member
    // who left.
    if (!send_owner_notice(
            config, notice_from(config, config.owner), removal_subject(list, address),
            removal_text(list, address, probe_time, config.list_directory), &error)) {
      what += "; the notice to the owner was not sent: " + error.text;
    } else {
      what += "; owner told";
    }
  }
  forget_bounce_entry(state, list, address);
  if (!save_bounce_state(kBounceFileName, state, &error)) return state_failure(config, error);
  return done(what);
}

}  // namespace

Outcome read_bounce(const GatewayConfig& config, const Envelope& envelope, std::string_view list,
                    std::string_view message_bytes) {
  if (message_bytes.size() > kMaxMessageSize)
    return done("report too large to read: nothing marked");
  const BounceReport report = read_bounce_report(message_bytes);

  GatewayLock lock;
  if (Error error; !lock_list_directory(config, lock, &error)) return wait_in_queue(error);
  if (names_probe(envelope.recipient)) {
    const std::optional<ProbeToken> token = probe_token_in(envelope.recipient);
    if (!token) return done("no probe token in the address: nobody removed, nothing marked");
    return take_probe_bounce(config, list, *token, report);
  }
  return mark_members(config, envelope, list, report);
}

std::string bounce_outcome_text(const Outcome& outcome) {
  if (outcome.status == kExitOk) return "bounce: " + outcome.reason;
  return outcome_text(outcome);
}

}  // namespace quorimal::gateway
