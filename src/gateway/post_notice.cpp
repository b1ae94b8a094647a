/*
 * Mails a notice only after counting it against the quotas of its address, and builds the text of
 * the hold notice. send_counted takes the counts first, then calls sendmail, and gives the counts
 * back if that fails. Both quota helpers work on files shared with other gateway processes, so
 * each takes the gateway's lock itself. compose_hold_notice only builds a string; it neither
 * counts nor sends, so its result still has to go through send_counted.
 */
#include "gateway/post_notice.h"

#include <cerrno>
#include <cstring>

#include "gateway/address_command.h"
#include "gateway/gateway_lock.h"
#include "gateway/gateway_log.h"
#include "gateway/owner_notice.h"
#include "gateway/reply_mail.h"
#include "gateway/reply_quota.h"

namespace quorimal::gateway {
namespace {

// Takes a count under the gateway's lock; 0, or why not (an errno, or -1
// for a cap reached).
int take_counts(const GatewayConfig& config, const std::string& to, bool once_a_day,
                std::time_t now, std::string& why) {
  GatewayLock lock;
  if (lock.acquire(kLockFileName, config.lock_wait_seconds) != GatewayLock::Result::kLocked) {
    why = "the gateway's lock could not be taken";
    if (lock.error_number() != 0) why += std::string(": ") + std::strerror(lock.error_number());
    // Never 0 here, since the caller reads 0 as counted and would send the mail: a lock that
    // failed without an errno becomes EAGAIN.
    return lock.error_number() != 0 ? lock.error_number() : EAGAIN;
  }
  Error error;
  if (once_a_day) {
    QuotaDecision daily;
    if (!take_reply(kPosterQuotaFileName, to, now, 1, daily, &error)) {
      why = error.text;
      return error.number != 0 ? error.number : EIO;
    }
    if (!daily.allowed) {
      why = "the poster had a notice in the last 24 hours";
      return -1;
    }
  }
  QuotaDecision quota;
  const bool counted =
      take_reply(kQuotaFileName, to, now, config.max_replies_per_day, quota, &error);
  if (counted && quota.allowed) return 0;
  // The poster's count was taken first, so it is undone when the second one fails or is refused.
  // With max_replies_per_day at 20 and 20 replies counted, the poster's one notice a day is not
  // used up by a mail that never goes out. The null argument keeps `error` as take_reply left it
  // for the text below.
  if (once_a_day) give_back_reply(kPosterQuotaFileName, to, now, now, nullptr);
  if (!counted) {
    why = error.text;
    return error.number != 0 ? error.number : EIO;
  }
  why = "the address had " + std::to_string(config.max_replies_per_day) +
        " replies in the last 24 hours (max_replies_per_day)";
  return -1;
}

void give_back_counts(const GatewayConfig& config, const std::string& to, bool once_a_day,
                      std::time_t counted_at) {
  GatewayLock lock;
  if (lock.acquire(kLockFileName, config.lock_wait_seconds) != GatewayLock::Result::kLocked)
    return;  // stays counted: the safe side of the caps
  // Read anew because sendmail may have run for a while since `counted_at`, the time the count was
  // taken under.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  if (once_a_day) give_back_reply(kPosterQuotaFileName, to, counted_at, now, nullptr);
  give_back_reply(kQuotaFileName, to, counted_at, now, nullptr);
}

}  // namespace

NoticeResult send_counted(const GatewayConfig& config, const std::string& to,
                          const std::string& message, bool once_a_day, std::time_t now) {
  std::string why;
  if (const int error = take_counts(config, to, once_a_day, now, why); error != 0) {
    return {false, "no notice to " + to + ": " + why};
  }
  // Counting comes before sending, so two processes mailing the same address cannot both pass on
  // the last free count.
  if (Error error; !send_mail(config, to, message, &error)) {
    give_back_counts(config, to, once_a_day, now);
    return {false, "notice to " + to + " not sent: " + error.text};
  }
  return {true, "notice sent to " + to};
}

std::string compose_hold_notice(const GatewayConfig& config, const HoldNotice& notice) {
  const std::string& from = config.reply_from;
  std::string reply_to;
  if (!notice.token.empty() && config.address_commands)
    reply_to = command_address(from, "approve", notice.token);
  const HeldPost& post = notice.post;
  // Every byte of the post's own fields reaches the owner as printable
  // ASCII (compose_owner_notice_with_mail); the post itself goes attached.
  std::string subject = "Held for " + notice.list + ": " +
                        (post.subject.empty() ? "(no subject)" : escape_for_log(post.subject, 100));
  // Added with address_commands too. moderation_commands falls back to these two words,
  // parentheses stripped, when the reply's text holds no command.
  if (!notice.token.empty()) subject += " (approve " + notice.token + ")";
  std::string body = "A post to the list " + notice.list + " (" + notice.list_address +
                     ") is held for your approval.\n\n" +
                     "  From:      " + (post.from.empty() ? "(none)" : post.from) + "\n" +
                     "  Sender:    " + (post.sender.empty() ? "(none)" : post.sender) + "\n" +
                     "  Subject:   " + post.subject + "\n" + "  Why:       " + post.reason + "\n" +
                     "  Held as:   " + post.id + "\n\n" + "The post is attached.\n\n";
  if (!notice.token.empty()) {
    body += "To send it to the members, reply to this mail, or mail " + from +
            "\nwith this line:\n\n  approve " + notice.token + "\n\nTo discard it, mail " + from +
            " with this line:\n\n  discard " + notice.token + "\n\n";
  }
  // These commands name the post by its id, not the token, so they are given even when no token
  // could be made.
  body += "On the list's host, as root:\n\n  quorimal-admin " + config.list_directory +
          " approve " + post.id + "\n  quorimal-admin " + config.list_directory + " discard " +
          post.id + "\n\nA held post that is neither approved nor discarded is removed after " +
          std::to_string(kHeldLifetime / 86400) + " days.\n";
  return compose_owner_notice_with_mail(from, config.owner, subject, body, reply_to, post.post);
}

}  // namespace quorimal::gateway
