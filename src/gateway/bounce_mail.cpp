/*
 * Builds the text of the bounce mode's mails. The probe and removal functions only put words
 * together from their arguments, while compose_notice wraps a subject and body in a complete MIME
 * message. The results are returned as strings; sending them is the caller's part.
 */
#include "gateway/bounce_mail.h"

#include <gmime/gmime.h>

#include <ctime>

#include "gateway/gmime_support.h"
#include "gateway/loop_guard.h"

namespace quorimal::gateway {
namespace {

// Turns seconds since the epoch into a UTC day: 86400 gives 1970-01-02. A time that cannot be
// converted or does not fit the buffer gives "?", so a notice can still be written.
std::string utc_date(std::int64_t when) {
  const auto t = static_cast<std::time_t>(when);
  std::tm tm{};
  char text[32];
  if (::gmtime_r(&t, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d", &tm) == 0)
    return "?";
  return text;
}

}  // namespace

std::string compose_notice(const std::string& from, const std::string& to,
                           const std::string& subject, std::string_view body) {
  // GMime has to be initialised before its first object is made.
  ensure_gmime();
  GObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  // A borrowed view of the message for the calls that take the base type; message keeps the
  // ownership.
  GMimeObject* object = GMIME_OBJECT(message.get());
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, nullptr, from.c_str());
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, nullptr, to.c_str());
  g_mime_message_set_subject(message.get(), subject.c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), now);
  // A GDateTime is no GObject, so it is released by hand and not through GObjectPtr.
  g_date_time_unref(now);
  // Without an `@`, rfind gives npos, npos + 1 wraps to 0, and the whole of from serves as the
  // domain.
  const std::string domain = from.substr(from.rfind('@') + 1);
  const GCharPtr id(g_mime_utils_generate_message_id(domain.c_str()));
  g_mime_message_set_message_id(message.get(), id.get());
  g_mime_object_set_header(object, "Auto-Submitted", "auto-generated", nullptr);
  // The loop header carries the sender's own address, so it changes with from.
  g_mime_object_set_header(object, kLoopHeader, from.c_str(), nullptr);

  GObjectPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
  GObjectPtr<GMimeStream> content(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
  GObjectPtr<GMimeDataWrapper> wrapper(
      g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(part.get()), wrapper.get());
  // The part is declared us-ascii and 7bit, so body must be plain ASCII with short lines; only the
  // subject is given a charset that can hold more.
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "us-ascii");
  g_mime_part_set_content_encoding(GMIME_PART(part.get()), GMIME_CONTENT_ENCODING_7BIT);
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));
  const GCharPtr text(g_mime_object_to_string(object, nullptr));
  // A null result becomes an empty string, which send_notice in bounce_mode.cpp takes as a failure
  // to compose and answers with a retry.
  return text ? std::string(text.get()) : std::string();
}

std::string probe_subject(std::string_view list) {
  return "Mail from the list " + std::string(list) + " to you is failing";
}

std::string probe_text(std::string_view list, std::string_view address, std::size_t days,
                       std::string_view request_address) {
  const std::string name(list);
  std::string text = "Mail from the list " + name + " to " + std::string(address) +
                     " has come back\nundeliverable on " + std::to_string(days) +
                     " days lately.\n\n"
                     "If you are reading this, your address works again: you need do\n"
                     "nothing, and you stay subscribed. Should this notice come back\n"
                     "undeliverable too, the address will be taken off the list.\n";
  // Without a request address the member has nowhere to send commands, so the paragraph on leaving
  // is left out.
  if (!request_address.empty()) {
    text += "\nTo leave the list, send \"unsubscribe " + name + "\" to " +
            std::string(request_address) + ".\n";
  }
  return text;
}

std::string removal_subject(std::string_view list, std::string_view address) {
  return std::string(address) + " removed from the list " + std::string(list);
}

std::string removal_text(std::string_view list, std::string_view address, std::int64_t probe_time,
                         std::string_view list_directory) {
  const std::string name(list);
  // The text ends in a complete command line with directory, list and address filled in, on a line
  // of its own so that the owner can copy it.
  return std::string(address) + " was taken off the list " + name +
         ": mail to it kept coming back\n"
         "undeliverable, and the probe sent to it on " +
         utc_date(probe_time) +
         " (UTC) came back too.\n\n"
         "To put it back on the list:\n\n"
         "  quorimal-admin " +
         std::string(list_directory) + " add " + name + " " + std::string(address) + "\n";
}

}  // namespace quorimal::gateway
