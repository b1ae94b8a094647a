#include "gateway/reply_mail.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>

#include "common/command_words.h"
#include "gateway/child_process.h"
#include "gateway/gmime_support.h"
#include "gateway/loop_guard.h"
#include "gateway/site_fault.h"

namespace quorimal::gateway {
namespace {

// A message id fit to repeat in In-Reply-To:/References:: printable ASCII
// without blanks or angle brackets, and of a sane length.
bool is_clean_message_id(std::string_view id) {
  if (id.empty() || id.size() > 250) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return c > ' ' && c < 127 && c != '<' && c != '>'; });
}

// The request's subject for use in ours: control characters (a decoded
// subject may hold any) become blanks, the length is bounded, and a
// leading "Re: " is not doubled.
std::string reply_subject(std::string_view subject) {
  std::string clean;
  for (const char c : subject)
    clean += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  const std::size_t first = clean.find_first_not_of(' ');
  clean = first == std::string::npos ? std::string() : clean.substr(first);
  if (clean.size() > 200) {
    clean.resize(200);
    // Do not leave half a UTF-8 sequence at the cut.
    while (!clean.empty() && (static_cast<unsigned char>(clean.back()) & 0xC0) == 0x80)
      clean.pop_back();
    if (!clean.empty() && (static_cast<unsigned char>(clean.back()) & 0x80) != 0) clean.pop_back();
  }
  if (clean.empty()) return "Re: your request";
  if (clean.size() >= 3 && g_ascii_strncasecmp(clean.c_str(), "re:", 3) == 0) return clean;
  return "Re: " + clean;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Length of the UTF-8 sequence a lead byte starts, or 0 for a byte that
// starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::optional<std::string> repair_cut_utf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  // quorimal quotes each command line as ">" and at most 255 bytes of it.
  static constexpr std::size_t kQuotedPiece = 1 + kMaxCommandLine;
  std::string out;
  out.reserve(text.size());
  std::size_t line_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (lead == '\n') line_start = i + 1;
      out += text[i++];
      continue;
    }
    const bool quoted = text[line_start] == '>';
    if (is_continuation(text[i])) {
      // The rest of a character whose first bytes ended the piece before:
      // it starts the next piece, right after its ">".
      if (!quoted || i - line_start > 3 ||
          !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(line_start) + 1,
                       text.begin() + static_cast<std::ptrdiff_t>(i), is_continuation)) {
        return std::nullopt;
      }
      ++i;
      continue;
    }
    const std::size_t length = sequence_length(lead);
    if (length == 0) return std::nullopt;
    std::size_t present = 1;
    while (present < length && i + present < text.size() && is_continuation(text[i + present]))
      ++present;
    if (present == length) {
      const std::string_view sequence = text.substr(i, length);
      if (!g_utf8_validate(sequence.data(), static_cast<gssize>(length), nullptr))
        return std::nullopt;
      out += sequence;
    } else {
      // A character cut short is repaired only where quorimal cut a long
      // line: at the end of a quoted piece of full length.
      const std::size_t next = i + present;
      const bool at_line_end = next == text.size() || text[next] == '\n' || text[next] == '\r';
      if (!quoted || !at_line_end || next - line_start != kQuotedPiece) return std::nullopt;
      out += kReplacement;
    }
    i += present;
  }
  return out;
}

std::string reply_body_from_file(std::string_view file_content) {
  std::string body;
  body.reserve(file_content.size());
  for (std::size_t i = 0; i < file_content.size(); ++i) {
    const char c = file_content[i];
    if (c == '\r' && i + 1 < file_content.size() && file_content[i + 1] == '\n') continue;
    if (c == '\0') continue;
    body += c;
  }
  return body;
}

std::string compose_reply(const ReplyAddresses& addresses, const IncomingMessage& request,
                          std::string_view body) {
  ensure_gmime();
  GObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  GMimeObject* object = GMIME_OBJECT(message.get());

  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, nullptr,
                             addresses.from.c_str());
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, nullptr, addresses.to.c_str());
  if (!addresses.reply_to.empty()) {
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_REPLY_TO, nullptr,
                               addresses.reply_to.c_str());
  }
  g_mime_message_set_subject(message.get(), reply_subject(request.subject).c_str(), "utf-8");

  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), now);
  g_date_time_unref(now);

  const std::string domain = addresses.from.substr(addresses.from.rfind('@') + 1);
  const GCharPtr id(g_mime_utils_generate_message_id(domain.c_str()));
  g_mime_message_set_message_id(message.get(), id.get());

  if (is_clean_message_id(request.message_id)) {
    const std::string in_reply_to = "<" + request.message_id + ">";
    std::string references;
    // Keep the thread, but not without bound: the last few ids are enough
    // for any mail reader to place the reply.
    const std::size_t keep = 10;
    const std::size_t skip =
        request.references.size() > keep ? request.references.size() - keep : 0;
    for (std::size_t i = skip; i < request.references.size(); ++i) {
      if (!is_clean_message_id(request.references[i])) continue;
      references += "<" + request.references[i] + "> ";
    }
    references += in_reply_to;
    g_mime_object_set_header(object, "In-Reply-To", in_reply_to.c_str(), nullptr);
    g_mime_object_set_header(object, "References", references.c_str(), nullptr);
  }
  g_mime_object_set_header(object, "Auto-Submitted", "auto-replied", nullptr);
  g_mime_object_set_header(object, kLoopHeader, addresses.from.c_str(), nullptr);

  // quorimal passes bytes through. A UTF-8 text whose only fault is a
  // character cut in two (quorimal reads a long line in 255-byte pieces)
  // is UTF-8 with that character replaced; any other text that is not
  // UTF-8 is shown as Latin-1, which at least keeps every byte.
  const char* charset = "us-ascii";
  std::string repaired;
  if (!is_ascii(body)) {
    charset = "iso-8859-1";
    if (std::optional<std::string> text = repair_cut_utf8(body)) {
      repaired = std::move(*text);
      body = repaired;
      charset = "utf-8";
    }
  }
  GObjectPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
  GObjectPtr<GMimeStream> content(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
  GObjectPtr<GMimeDataWrapper> wrapper(
      g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(part.get()), wrapper.get());
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", charset);
  g_mime_part_set_content_encoding(GMIME_PART(part.get()),
                                   g_mime_part_get_best_content_encoding(
                                       GMIME_PART(part.get()), GMIME_ENCODING_CONSTRAINT_7BIT));
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));

  const GCharPtr text(g_mime_object_to_string(object, nullptr));
  return text ? std::string(text.get()) : std::string();
}

std::vector<std::string> sendmail_arguments(const GatewayConfig& config,
                                            const std::string& recipient) {
  return {config.sendmail_path,
          "-i",
          "-f",
          config.envelope_from.empty() ? "<>" : config.envelope_from,
          "--",
          recipient};
}

bool send_mail(const GatewayConfig& config, const std::string& recipient,
               const std::string& message, Error* error) {
  ProcessSpec spec;
  spec.argv = sendmail_arguments(config, recipient);
  spec.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  spec.input = message;
  spec.capture_stdout = true;
  spec.output_limit = 2048;
  const ProcessResult result = run_process(spec);

  auto first_line = [](std::string text) {
    const std::size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return text.empty() ? text : ": " + text;
  };
  if (!result.started) {
    return set_error(error, result.spawn_error,
                     "cannot run " + config.sendmail_path + ": " +
                         std::strerror(result.spawn_error) + "; " +
                         program_hint("sendmail", config.sendmail_path, config));
  }
  if (!result.exited)
    return set_error(error, 0, "sendmail was killed by signal " + std::to_string(result.signal));
  if (result.exit_code != 0) {
    return set_error(error, 0,
                     "sendmail failed with status " + std::to_string(result.exit_code) +
                         first_line(result.output));
  }
  if (!result.input_complete) return set_error(error, 0, "sendmail did not read the whole message");
  return true;
}

}  // namespace quorimal::gateway
