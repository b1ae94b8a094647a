/*
 * Decides whether a mail sent to a list goes to its members, is held for the owner or is dropped,
 * and carries out the owner's later approval or discarding. In deliver_post the checks that need
 * no store come first; then the store is opened and locked, and HeldPosts and Outbox both work on
 * it. New and approved posts reach the members through distribute, while resume_waiting goes on
 * with earlier ones. Each entry point answers with a PostOutcome: a status for the mail server and
 * the lines for the log.
 */
#include "gateway/post.h"

#include <cerrno>
#include <optional>

#include "common/ascii.h"
#include "gateway/gateway_lock.h"
#include "gateway/held_posts.h"
#include "gateway/list_access.h"
#include "gateway/list_addresses.h"
#include "gateway/list_headers.h"
#include "gateway/loop_guard.h"
#include "gateway/mail_address.h"
#include "gateway/post_message.h"
#include "gateway/post_notice.h"
#include "gateway/post_outbox.h"
#include "gateway/post_store.h"
#include "gateway/reply_mail.h"
#include "gateway/sender.h"

namespace quorimal::gateway {
namespace {

PostOutcome ended(int status, std::string event) {
  PostOutcome outcome;
  outcome.status = status;
  outcome.events.push_back(std::move(event));
  return outcome;
}

// A failure of the site (a setting, a directory, a disk): the mail waits in
// the mail server's queue while the operator mends it.
PostOutcome site_fault(std::string why) { return ended(kExitTempFail, std::move(why)); }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

// The list's header fields for its posts, LF line ends; empty when `from`
// cannot make them.
std::string post_header_lines(const GatewayConfig& config, const std::string& list,
                              const ListAddresses& addresses) {
  std::string headers;
  if (!list_headers(list, config.reply_from, config.address_commands, headers, nullptr)) return "";
  // The list's post field goes in after the first line of `headers`: lines A and B become A, the
  // post field, B, then Precedence and the loop field. The loop field carries the list's own
  // address, not the request address.
  const std::size_t first = headers.find('\n') + 1;
  return headers.substr(0, first) + list_post_header(addresses.list) + headers.substr(first) +
         "Precedence: list\n" + std::string(kLoopHeader) + ": " + addresses.list + "\n";
}

std::string no_addresses(const std::string& list) {
  return "posts to " + list +
         " need the request address (from = local@domain) in the settings, and list_address "
         "and bounce_address forms that make plain addresses";
}

std::optional<PostOutcome> enter_or_fault(const GatewayConfig& config) {
  // An empty result means go on; a filled one is the outcome the caller returns at once.
  // open_store and open_store_holding answer the same way.
  if (Error error; !enter_list_directory(config, &error)) return site_fault(error.text);
  return std::nullopt;
}

// Opens POSTS and takes its lock, or says why the mail must wait.
std::optional<PostOutcome> open_store(const GatewayConfig& config, PostStore& store, bool make) {
  Error error;
  // A lock that stayed busy too long and a store that would not open end alike, with 75, so the
  // mail is tried again.
  switch (store.open(make, config.lock_wait_seconds, &error)) {
    case PostStore::Open::kLocked:
      return std::nullopt;
    case PostStore::Open::kTimedOut:
    case PostStore::Open::kError:
      break;
  }
  return site_fault(error.text);
}

// Opens POSTS, where the post `id` should be held, and takes its lock; or
// says how the owner's command ends: no store means no such post.
std::optional<PostOutcome> open_store_holding(const GatewayConfig& config, PostStore& store,
                                              const std::string& id) {
  Error error;
  switch (store.open(false, config.lock_wait_seconds, &error)) {
    case PostStore::Open::kLocked:
      return std::nullopt;
    case PostStore::Open::kTimedOut:
      break;
    case PostStore::Open::kError:
      // Only a missing store proves that the id is wrong and gives 65. After a busy lock or
      // another error the same command may still work, so those give 75.
      if (error.number == ENOENT) return ended(kExitDataErr, "no post is held as " + id);
      break;
  }
  return site_fault(error.text);
}

// A held post that cannot be read: a post that is not there or not one is
// the owner's mistake; any other failure may pass.
PostOutcome unreadable_held_post(const Error& error) {
  return ended(error.number == ENOENT || error.number == EINVAL ? kExitDataErr : kExitTempFail,
               error.text);
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The log line of a try at a distribution of the post `what` names.
std::string handover_text(const std::string& what, const Handover& h) {
  // With 5 recipients, none before and 5 now reads "for all 5 members"; 5 before and none now
  // reads "before"; 3 before and 2 now reads "the last 2 members of 5". This test must come first,
  // so that a finished try with nobody sent to, now or before, is not reported as an earlier
  // handover.
  if (h.finished && h.sent_before == 0)
    return what + " handed to sendmail for all " + plural(h.recipients, "member", "members") +
           " (" + plural(h.batches_now, "batch", "batches") + ")";
  if (h.finished && h.sent_now == 0) return what + " was handed over to all its members before";
  if (h.finished)
    return what + " handed over to the last " + plural(h.sent_now, "member", "members") + " of " +
           std::to_string(h.recipients) + " (" + plural(h.batches_now, "batch", "batches") + ")";
  // Earlier tries count too: 2 before and 1 now, of 5, reads "3 of 5 members handed over". A total
  // of zero is worded as a plain failure.
  const std::uint64_t sent = h.sent_before + h.sent_now;
  if (sent == 0) return what + " not handed over: " + h.failure;
  return what + ": " + std::to_string(sent) + " of " + std::to_string(h.recipients) +
         " members handed over; the rest waits in " + kPostsDirectory +
         " for a retry (quorimal-gateway --resume, or the next post): " + h.failure;
}

std::string post_name(const std::string& id, const std::string& list) {
  return "post " + id + " to " + list;
}

// Goes on with the distributions that stopped partway, oldest first,
// except `skip`.
void resume_waiting(const Outbox& outbox, std::time_t now, const std::string& skip,
                    std::vector<std::string>& events, std::size_t* still_waiting) {
  std::vector<OutboxEntry> waiting;
  Error error;
  if (!outbox.waiting(now, waiting, events, &error)) {
    events.push_back(error.text);
    return;
  }
  std::size_t left = 0;
  for (const OutboxEntry& entry : waiting) {
    // The caller handles this post itself. It is not counted in `left` either, so a post that
    // comes again is not held up by its own record.
    if (entry.id == skip) continue;
    const Handover handover = outbox.send(entry.id);
    events.push_back(handover_text(post_name(entry.id, entry.list), handover));
    // A failed post does not stop the loop; the ones after it still get their try.
    if (!handover.finished) ++left;
  }
  if (still_waiting != nullptr) *still_waiting = left;
}

// Writes down post `id` unless it is there already, and hands it over. A
// post written down here that no member could be handed is forgotten
// again: it comes again as new. `skipped` gets the list lines that are no
// address; `created`, whether the post was written down here.
Handover distribute(const Outbox& outbox, const std::string& id, const std::string& list,
                    const std::string& bounces, std::string message, const std::string& file,
                    std::time_t now, std::uint64_t& skipped, bool& created) {
  skipped = 0;
  created = false;
  OutboxEntry entry;
  Error error;
  // kNone has two meanings: with an error text the state could not be read, without one there is
  // no record. Creating a record in the first case could send the post again to members who have
  // it.
  if (outbox.state(id, entry, &error) == Outbox::State::kNone) {
    if (!error.text.empty()) return Handover{0, 0, 0, 0, false, error.text, error.number};
    // Both early returns give a Handover with zero counts that is not finished, which the callers
    // read as a post nobody got.
    if (!outbox.create(id, list, bounces, message, file, now, skipped, &error))
      return Handover{0, 0, 0, 0, false, error.text, error.number};
    created = true;
  }
  // The batches read the post from its record: one copy in memory is enough.
  std::string().swap(message);
  Handover handover = outbox.send(id);
  // A record that was there before this call stays even when nothing was sent now: it may tell of
  // members reached earlier, who would get the post twice without it.
  if (created && !handover.finished && handover.sent_now == 0) {
    // Nobody has it: the post is as if it had not come, and comes again.
    Error ignored;
    outbox.remove(id, &ignored);
  }
  return handover;
}

std::string skipped_text(std::uint64_t skipped, const std::string& file) {
  if (skipped == 0) return "";
  return "; " + plural(skipped, "line", "lines") + " of " + file + " not a plain address, left out";
}

// The notice to a poster whose post did not go to the members, unless the
// post is automatic mail or the poster had one today.
void notify_poster(const GatewayConfig& config, const Post& post, const SenderChoice& sender,
                   const std::string& body, std::time_t now, std::vector<std::string>& events) {
  // Automatic mail gets no notice, since an answer to it could start a loop between two programs.
  // The reason is still logged.
  if (auto reason = reason_not_to_reply(post.message, sender, config.reply_from)) {
    events.push_back("no notice to the poster: " + *reason);
    return;
  }
  std::string to;
  // The chosen sender comes first, the From: address only when that one cannot be used. An address
  // that fails is_safe_address is never put into the reply.
  if (sender.kind == SenderChoice::Kind::kAddress && is_safe_address(sender.address)) {
    to = sender.address;
  } else if (is_safe_address(post.from_address)) {
    to = post.from_address;
  } else {
    events.push_back("no notice to the poster: no usable address");
    return;
  }
  const ReplyAddresses reply{config.reply_from, to, {}};
  const std::string message = compose_reply(reply, post.message, body);
  // Only the text of the result is kept: a notice that cannot be sent is logged and does not
  // change how the post ends.
  events.push_back(send_counted(config, to, message, true, now).text);
}

std::string membership_hint(const GatewayConfig& config, const std::string& list) {
  return "\nTo become a member, mail " + config.reply_from + " with the line\n\n  subscribe " +
         list + "\n";
}

}  // namespace

PostOutcome deliver_post(const GatewayConfig& config, const Envelope& envelope,
                         std::string_view input, const std::string& list_name, std::time_t now) {
  // One spelling from here on, so "fans" and "FANS" are the same list for the file, the post id
  // and the log.
  const std::string list = upper(list_name);
  // The name comes from the command line and not from the mail, so a wrong one keeps the mail
  // waiting instead of bouncing it.
  if (!is_list_name(list))
    return site_fault("--post=" + list_name +
                      ": a list name is 1 to 64 letters, digits, '-' or '_'");
  const std::optional<ListAddresses> addresses = list_addresses(config, list);
  if (!addresses) return site_fault(no_addresses(list));
  const std::string header_lines = post_header_lines(config, list, *addresses);
  if (header_lines.empty())
    return site_fault("the list header fields of " + list + " need from = local@domain");
  // A mail of exactly the limit passes and one byte more is refused. This comes before read_post,
  // so a mail that is too large is not parsed at all.
  if (input.size() > kMaxMessageSize)
    return ended(kExitDataErr, "post to " + list + " refused: larger than " +
                                   std::to_string(kMaxMessageSize) + " bytes");
  Post post;
  if (!read_post(input, post)) return ended(kExitDataErr, "input is not a mail message");
  const SenderChoice sender = choose_sender(envelope.sender, post.message);
  // Used for log lines and hold reasons only; "<>" stands for a sender without an address.
  const std::string who =
      sender.kind == SenderChoice::Kind::kAddress ? sender.address : std::string("<>");
  // A drop ends with status 0, so the server neither retries nor bounces, and nobody gets a
  // notice. It is decided before the list directory is entered and so does not depend on its
  // state.
  if (auto reason = reason_not_to_distribute(post, sender, list, *addresses,
                                             list_identifier(list, config.reply_from)))
    return ended(kExitOk, "post from " + who + " to " + list + " dropped: " + *reason);

  if (auto fault = enter_or_fault(config)) return *fault;
  Error error;
  const std::optional<std::string> file = list_file(list, &error);
  if (!file)
    return site_fault("post to " + list + ": " + error.text + " in " + config.list_directory);

  // Who may post.
  std::string hold_reason;
  // Filled only when the sender was taken from the envelope. An address found in a header is not
  // passed off as the envelope's; the From: address goes to find_member separately.
  const std::string envelope_address =
      sender.kind == SenderChoice::Kind::kAddress && sender.source == "envelope" ? sender.address
                                                                                 : "";
  // From here an empty hold_reason means the post may go to the members; any text sends it down
  // the holding branch below.
  switch (config.posting) {
    case PostingRule::kAnyone:
      break;
    case PostingRule::kModerated:
      hold_reason = "posts to " + list + " are moderated";
      break;
    case PostingRule::kMembers:
      switch (find_member(*file, {envelope_address, post.from_address}, &error)) {
        case Membership::kMember:
          break;
        // A list that cannot be read says nothing about membership, so the mail waits rather than
        // being held as a stranger's.
        case Membership::kUnreadable:
          return site_fault("post to " + list + ": " + error.text);
        case Membership::kNotMember:
          hold_reason =
              (post.from_address.empty() ? who : post.from_address) + " is not a member of " + list;
          break;
      }
      break;
  }

  // Holding and distributing both need the locked store. It is declared before `held` and
  // `outbox`, so it is destroyed after them.
  PostStore store;
  if (auto fault = open_store(config, store, true)) return *fault;
  // A mail delivered again has to get the id it had before: that is how it is found as already
  // held, or as partly handed over in the outbox. A missing envelope sender counts as empty.
  const std::string id = post_id(list, envelope.sender.value_or(""), post);
  PostOutcome outcome;

  if (!hold_reason.empty()) {
    const std::string what = "post " + id + " from " + who + " to " + list;
    std::string notice_body;
    // Without an owner nobody could approve the post, so it is not stored; it is dropped and the
    // poster is told.
    if (config.owner.empty()) {
      outcome.events.push_back(what + " dropped: " + hold_reason + " (no owner to hold it for)");
      notice_body = "Your post to the list " + list + " (" + addresses->list +
                    ") has not gone to its members: only members may post to it. It has been "
                    "dropped.\n" +
                    membership_hint(config, list);
    } else {
      const HeldPosts held(store);
      std::vector<HeldPost> kept;
      // Done before hold, so that expired posts do not take up room when it decides whether there
      // is space. Its log lines are in `events` first, which is why the post's own line is
      // inserted at the front.
      held.list(now, kept, outcome.events, nullptr);  // removes the expired
      HeldPost record{id,  list,        envelope.sender.value_or(""), post.from_address,
                      now, hold_reason, post.message.subject,         std::string(post.bytes)};
      switch (held.hold(record, &error)) {
        case HeldPosts::Hold::kAlreadyHeld:
          outcome.events.insert(outcome.events.begin(),
                                what + " is held already (delivered again): " + hold_reason);
          // Returns before both notices: this post was held at an earlier delivery, and a retry by
          // the server should not send them again.
          return outcome;
        case HeldPosts::Hold::kFull:
          // An error number means that storing failed, so the mail waits in the queue. Without one
          // the store has reached a limit, and the post is dropped with a notice to the poster.
          if (error.number != 0) return site_fault(what + " cannot be held: " + error.text);
          outcome.events.insert(outcome.events.begin(),
                                what + " dropped: " + hold_reason + "; " + error.text);
          notice_body = "Your post to the list " + list + " (" + addresses->list +
                        ") has not gone to its members, and it has been dropped.\n";
          break;
        case HeldPosts::Hold::kHeld: {
          outcome.events.insert(outcome.events.begin(),
                                what + " held for the owner: " + hold_reason);
          HoldNotice notice{list, addresses->list, record, approval_token(id).value_or("")};
          // The post is held even when no token can be made; the owner's notice then goes out
          // without one and the log says why.
          if (notice.token.empty())
            outcome.events.push_back("no token in the hold notice: no usable key QUORIMAL.KEY");
          const std::string message = compose_hold_notice(config, notice);
          // The post is stored before the owner is told, and a failed notice only shows in the
          // log; the post stays held.
          outcome.events.push_back(send_counted(config, config.owner, message, false, now).text);
          // The hint on joining is left out for a moderated list, where being a member would not
          // spare the post its wait.
          notice_body =
              config.posting == PostingRule::kModerated
                  ? "Posts to the list " + list + " (" + addresses->list +
                        ") go to its members once the list's owner approves them. Yours is "
                        "held for that.\n"
                  : "Your post to the list " + list + " (" + addresses->list +
                        ") has not gone to its members: only members may post to it. It is "
                        "held for the list's owner, who may still send it on.\n" +
                        membership_hint(config, list);
          break;
        }
      }
    }
    // Reached by each post that was newly held or dropped in this branch, with the text chosen
    // above.
    notify_poster(config, post, sender, notice_body, now, outcome.events);
    return outcome;
  }

  const Outbox outbox(store, config);
  std::vector<std::string> earlier;
  std::size_t still_waiting = 0;
  // Older posts get their try before this one. Their log lines are collected apart, so that this
  // post's line can come first.
  resume_waiting(outbox, now, id, earlier, &still_waiting);
  OutboxEntry entry;
  // The limit stops only posts with no record yet; one that is partly handed over goes on however
  // many wait. When the state could not be read, distribute meets the error and reports it.
  if (outbox.state(id, entry, &error) == Outbox::State::kNone && error.text.empty() &&
      still_waiting >= kMaxWaitingPosts) {
    outcome = site_fault("post " + id + " to " + list + " waits: " + std::to_string(still_waiting) +
                         " earlier posts wait for their distribution");
  } else {
    std::uint64_t skipped = 0;
    bool created = false;
    const Handover handover =
        distribute(outbox, id, list, addresses->bounces, distributed_post(post, header_lines),
                   *file, now, skipped, created);
    // Status 75 only while no member has the post. With 3 of 5 reached the status is 0, because
    // the record keeps the rest for a later try and the mail server need not deliver the mail
    // again.
    const bool nobody = !handover.finished && handover.sent_before + handover.sent_now == 0;
    outcome.status = nobody ? kExitTempFail : kExitOk;
    outcome.events.push_back(
        handover_text("post " + id + " from " + who + " to " + list, handover) +
        skipped_text(skipped, *file));
  }
  outcome.events.insert(outcome.events.end(), earlier.begin(), earlier.end());
  return outcome;
}

PostOutcome resume_posts(const GatewayConfig& config, std::time_t now) {
  if (auto fault = enter_or_fault(config)) return *fault;
  PostStore store;
  Error error;
  switch (store.open(false, config.lock_wait_seconds, &error)) {
    case PostStore::Open::kLocked:
      break;
    case PostStore::Open::kTimedOut:
      return site_fault(error.text);
    case PostStore::Open::kError:
      // No store means that no post was ever written down there, so there is nothing to do and the
      // run succeeds.
      if (error.number == ENOENT) return ended(kExitOk, "no posts wait for their distribution");
      return site_fault(error.text);
  }
  PostOutcome outcome;
  std::size_t left = 0;
  resume_waiting(Outbox(store, config), now, "", outcome.events, &left);
  // The summary goes before the lines of the single posts: 1 left reads "1 post waits", 3 left
  // reads "3 posts wait".
  outcome.events.insert(outcome.events.begin(), left == 0
                                                    ? "every post is handed over"
                                                    : plural(left, "post waits", "posts wait") +
                                                          " for their distribution still");
  return outcome;
}

PostOutcome approve_held_post(const GatewayConfig& config, const std::string& id, std::time_t now) {
  PostStore store;
  if (auto fault = open_store_holding(config, store, id)) return *fault;
  Error error;
  const HeldPosts held(store);
  const Outbox outbox(store, config);
  HeldPost record;
  if (!held.load(id, true, record, &error)) {
    OutboxEntry entry;
    Error ignored;
    // The held copy is gone but the outbox knows the id, so an earlier approval took it. Approving
    // twice thus ends with 0 instead of an error.
    if (error.number == ENOENT && outbox.state(id, entry, &ignored) != Outbox::State::kNone)
      return ended(kExitOk, "post " + id + " to " + entry.list + " was approved before");
    return unreadable_held_post(error);
  }
  // Addresses, header fields and list file are worked out afresh, so the settings at the time of
  // approval apply, not those from when the post was held.
  const std::optional<ListAddresses> addresses = list_addresses(config, record.list);
  if (!addresses) return site_fault(no_addresses(record.list));
  const std::string header_lines = post_header_lines(config, record.list, *addresses);
  if (header_lines.empty())
    return site_fault("the list header fields of " + record.list + " need from = local@domain");
  const std::optional<std::string> file = list_file(record.list, &error);
  if (!file) return site_fault("held post " + id + ": " + error.text);
  Post post;
  // The stored bytes are parsed again, as on arrival, because distributed_post needs a Post and
  // the record holds only text.
  if (!read_post(record.post, post)) return ended(kExitDataErr, "held post " + id + " is no mail");

  PostOutcome outcome;
  std::uint64_t skipped = 0;
  bool created = false;
  const Handover handover =
      distribute(outbox, id, record.list, addresses->bounces, distributed_post(post, header_lines),
                 *file, now, skipped, created);
  // The same test as in deliver_post: when nobody has the post, the held copy must stay, since
  // distribute has removed any record it made itself.
  const bool nobody = !handover.finished && handover.sent_before + handover.sent_now == 0;
  if (nobody) {
    // Still held: it may be approved again once sendmail takes posts.
    outcome.status = kExitTempFail;
    outcome.events.push_back("held " + handover_text(post_name(id, record.list), handover) +
                             "; it stays held");
    return outcome;
  }
  // Removed only after a handover reached someone. If the program stopped just before this, a new
  // approval would find the outbox record and go on from it. After a partial handover the outbox
  // alone carries the rest.
  held.remove(id, nullptr);
  outcome.events.push_back(
      "approved " +
      handover_text("held post " + id + " from " + record.sender + " to " + record.list, handover) +
      skipped_text(skipped, *file));
  return outcome;
}

PostOutcome discard_held_post(const GatewayConfig& config, const std::string& id) {
  PostStore store;
  if (auto fault = open_store_holding(config, store, id)) return *fault;
  Error error;
  const HeldPosts held(store);
  HeldPost record;
  // Loading first tells a wrong id, which ends with 65, from a removal that fails, which ends with
  // 75. It also supplies the list and sender for the log line, which are gone once the post is
  // removed.
  if (!held.load(id, false, record, &error)) return unreadable_held_post(error);
  if (!held.remove(id, &error)) return site_fault(error.text);
  return ended(kExitOk,
               "held post " + id + " to " + record.list + " from " + record.sender + " discarded");
}

}  // namespace quorimal::gateway
