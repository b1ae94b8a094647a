#include "gateway/post_notice.h"

#include <gmime/gmime.h>

#include <cerrno>
#include <cstring>

#include "gateway/address_command.h"
#include "gateway/gateway_lock.h"
#include "gateway/gmime_support.h"
#include "gateway/loop_guard.h"
#include "gateway/reply_mail.h"
#include "gateway/reply_quota.h"

namespace quorimal::gateway {
namespace {

// The post's Subject as a notice shows it: control characters made blanks,
// cut at a character's end.
std::string shown_subject(std::string_view subject, std::size_t limit) {
  std::string clean;
  for (const char c : subject)
    clean += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  if (clean.size() > limit) {
    clean.resize(limit);
    while (!clean.empty() && (static_cast<unsigned char>(clean.back()) & 0xC0) == 0x80)
      clean.pop_back();
    if (!clean.empty() && (static_cast<unsigned char>(clean.back()) & 0x80) != 0) clean.pop_back();
  }
  if (!g_utf8_validate(clean.data(), static_cast<gssize>(clean.size()), nullptr)) {
    for (char& c : clean)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return clean;
}

// Takes a count under the gateway's lock; 0, or why not (an errno, or -1
// for a cap reached).
int take_counts(const GatewayConfig& config, const std::string& to, bool once_a_day,
                std::time_t now, std::string& why) {
  GatewayLock lock;
  if (lock.acquire(kLockFileName, config.lock_wait_seconds) != GatewayLock::Result::kLocked) {
    why = "the gateway's lock could not be taken";
    if (lock.error_number() != 0) why += std::string(": ") + std::strerror(lock.error_number());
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
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  if (once_a_day) give_back_reply(kPosterQuotaFileName, to, counted_at, now, nullptr);
  give_back_reply(kQuotaFileName, to, counted_at, now, nullptr);
}

void set_text_content(GMimePart* part, const std::string& body) {
  GObjectPtr<GMimeStream> content(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
  GObjectPtr<GMimeDataWrapper> wrapper(
      g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  g_mime_part_set_content_encoding(
      part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
}

}  // namespace

NoticeResult send_counted(const GatewayConfig& config, const std::string& to,
                          const std::string& message, bool once_a_day, std::time_t now) {
  std::string why;
  if (const int error = take_counts(config, to, once_a_day, now, why); error != 0) {
    return {false, "no notice to " + to + ": " + why};
  }
  if (Error error; !send_mail(config, to, message, &error)) {
    give_back_counts(config, to, once_a_day, now);
    return {false, "notice to " + to + " not sent: " + error.text};
  }
  return {true, "notice sent to " + to};
}

std::string compose_hold_notice(const GatewayConfig& config, const HoldNotice& notice) {
  ensure_gmime();
  const std::string& from = config.reply_from;
  GObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  GMimeObject* object = GMIME_OBJECT(message.get());
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, nullptr, from.c_str());
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, nullptr, config.owner.c_str());
  if (!notice.token.empty() && config.address_commands) {
    const std::string reply_to = command_address(from, "approve", notice.token);
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_REPLY_TO, nullptr,
                               reply_to.c_str());
  }
  const std::string post_subject = shown_subject(notice.post.subject, 100);
  std::string subject =
      "Held for " + notice.list + ": " + (post_subject.empty() ? "(no subject)" : post_subject);
  if (!notice.token.empty()) subject += " (approve " + notice.token + ")";
  g_mime_message_set_subject(message.get(), subject.c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), now);
  g_date_time_unref(now);
  const std::string domain = from.substr(from.rfind('@') + 1);
  const GCharPtr id(g_mime_utils_generate_message_id(domain.c_str()));
  g_mime_message_set_message_id(message.get(), id.get());
  g_mime_object_set_header(object, "Auto-Submitted", "auto-generated", nullptr);
  g_mime_object_set_header(object, kLoopHeader, from.c_str(), nullptr);

  const HeldPost& post = notice.post;
  std::string body = "A post to the list " + notice.list + " (" + notice.list_address +
                     ") is held for your approval.\n\n" +
                     "  From:      " + (post.from.empty() ? "(none)" : post.from) + "\n" +
                     "  Sender:    " + (post.sender.empty() ? "(none)" : post.sender) + "\n" +
                     "  Subject:   " + shown_subject(post.subject, 200) + "\n" +
                     "  Why:       " + post.reason + "\n" + "  Held as:   " + post.id + "\n\n" +
                     "The post is attached.\n\n";
  if (!notice.token.empty()) {
    body += "To send it to the members, reply to this mail, or mail " + from +
            "\nwith this line:\n\n  approve " + notice.token + "\n\nTo discard it, mail " + from +
            " with this line:\n\n  discard " + notice.token + "\n\n";
  }
  body += "On the list's host, as root:\n\n  quorimal-admin " + config.list_directory +
          " approve " + post.id + "\n  quorimal-admin " + config.list_directory + " discard " +
          post.id + "\n\nA held post that is neither approved nor discarded is removed after " +
          std::to_string(kHeldLifetime / 86400) + " days.\n";

  GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  GObjectPtr<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
  set_text_content(GMIME_PART(text.get()), body);
  g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));

  GObjectPtr<GMimeStream> stream(
      g_mime_stream_mem_new_with_buffer(post.post.data(), post.post.size()));
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GObjectPtr<GMimeMessage> held(g_mime_parser_construct_message(parser.get(), nullptr));
  if (held) {
    GObjectPtr<GMimeMessagePart> attached(
        g_mime_message_part_new_with_message("rfc822", held.get()));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(attached.get()));
  }
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
  const GCharPtr serialized(g_mime_object_to_string(object, nullptr));
  return serialized ? std::string(serialized.get()) : std::string();
}

}  // namespace quorimal::gateway
