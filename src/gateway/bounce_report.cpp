#include "gateway/bounce_report.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>

#include "common/ascii.h"
#include "gateway/gmime_support.h"
#include "gateway/incoming_message.h"
#include "gateway/mail_address.h"
#include "gateway/parsed_message.h"

namespace quorimal::gateway {
namespace {

// How much of a report's text is looked at: the notice a server writes is
// a few lines; what follows is the returned message.
constexpr std::size_t kMaxTextBytes = 64 * 1024;
constexpr std::size_t kMaxStatusBytes = 256 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold_ascii(c);
  return out;
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

// An address as reports write it ("<ann@example.org>", "ann@example.org:",
// "rfc822;ann@example.org"), or empty when the text is none.
std::string address_in(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '<') {
    text.remove_prefix(1);
    text = text.substr(0, text.find('>'));
  }
  while (!text.empty() && std::string_view(":;,.>").find(text.back()) != std::string_view::npos)
    text.remove_suffix(1);
  if (!is_safe_address(text)) return {};
  return std::string(text);
}

void add_failed(BounceReport& report, const std::string& address) {
  if (address.empty() || report.failed.size() >= kMaxBounceRecipients) return;
  for (const std::string& known : report.failed)
    if (equal_ignoring_case(known, address)) return;
  report.failed.push_back(address);
}

// The lines of `text`, each without its line end, at most `limit` bytes of
// text looked at.
std::vector<std::string_view> lines_of(std::string_view text, std::size_t limit) {
  text = text.substr(0, limit);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

// One block of fields of a delivery status: unfolded, names in lower case.
struct StatusBlock {
  std::string final_recipient;
  std::string original_recipient;
  std::string action;
  std::string status;
};

void take_field(StatusBlock& block, std::string_view name, std::string_view value) {
  const std::string key = lower(trim(name));
  value = trim(value);
  // "rfc822; ann@example.org": the type, then the address.
  const auto typed_address = [](std::string_view v) {
    const std::size_t semicolon = v.find(';');
    return address_in(semicolon == std::string_view::npos ? v : v.substr(semicolon + 1));
  };
  if (key == "final-recipient") {
    block.final_recipient = typed_address(value);
  } else if (key == "original-recipient") {
    block.original_recipient = typed_address(value);
  } else if (key == "action") {
    block.action = lower(value.substr(0, value.find_first_of(" \t(")));
  } else if (key == "status") {
    block.status = std::string(value.substr(0, value.find_first_of(" \t(")));
  }
}

void judge_block(const StatusBlock& block, BounceReport& report) {
  if (block.final_recipient.empty() && block.original_recipient.empty()) return;
  ++report.named;
  const char klass = block.status.empty() ? '\0' : block.status.front();
  // Some servers write "failure" where the standard has "failed".
  const bool failing = block.action.rfind("fail", 0) == 0;
  const bool failed = failing ? klass != '4' : block.action.empty() && klass == '5';
  if (failed) {
    add_failed(report, block.final_recipient);
    add_failed(report, block.original_recipient);
  } else if (block.action == "delayed" || klass == '4') {
    ++report.temporary;
  }
}

// The bytes of a leaf part, decoded from its transfer encoding, at most
// `limit` of them.
std::string part_bytes(GMimePart* part, std::size_t limit) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  GObjectPtr<GMimeStream> memory(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, memory.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
  if (bytes == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(bytes->data),
                     std::min<std::size_t>(bytes->len, limit));
}

bool is_delivery_status(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type != nullptr && g_mime_content_type_is_type(type, "message", "*") &&
         (g_ascii_strcasecmp(g_mime_content_type_get_media_subtype(type), "delivery-status") == 0 ||
          g_ascii_strcasecmp(g_mime_content_type_get_media_subtype(type),
                             "global-delivery-status") == 0);
}

// Reads every delivery-status part, depth first, within the bounds the
// gateway walks any mail by. Returned messages (message/rfc822) are not
// entered: a report they hold is an older one, not this.
void walk_status_parts(GMimeObject* object, BounceReport& report, bool& found, int depth,
                       int& parts) {
  if (object == nullptr || depth > kMaxMimeDepth || ++parts > kMaxMimeParts) return;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i)
      walk_status_parts(g_mime_multipart_get_part(multipart, i), report, found, depth + 1, parts);
    return;
  }
  if (!GMIME_IS_PART(object) || !is_delivery_status(object)) return;
  found = true;
  read_delivery_status(part_bytes(GMIME_PART(object), kMaxStatusBytes), report);
}

// Reads the delivery-status parts of the mail; false when it has none.
bool read_status_parts(std::string_view bytes, BounceReport& report) {
  GObjectPtr<GMimeMessage> parsed = parse_mime_message(bytes);
  if (!parsed) return false;
  bool found = false;
  int parts = 0;
  walk_status_parts(g_mime_message_get_mime_part(parsed.get()), report, found, 0, parts);
  return found;
}

}  // namespace

void read_delivery_status(std::string_view text, BounceReport& report) {
  StatusBlock block;
  std::string name;
  std::string value;
  const auto end_field = [&] {
    if (!name.empty()) take_field(block, name, value);
    name.clear();
    value.clear();
  };
  for (const std::string_view line : lines_of(text, kMaxStatusBytes)) {
    if (trim(line).empty()) {
      end_field();
      judge_block(block, report);
      block = StatusBlock{};
    } else if (line.front() == ' ' || line.front() == '\t') {
      value += ' ';
      value += trim(line);
    } else {
      end_field();
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      name = line.substr(0, colon);
      value = line.substr(colon + 1);
    }
  }
  end_field();
  judge_block(block, report);
}

void read_bounce_text(std::string_view text, std::string_view subject, BounceReport& report) {
  // The words with which servers open their list of recipients that failed
  // for good ("The following address(es) failed:", "I wasn't able to
  // deliver your message to the following addresses", "Delivery has failed
  // to these recipients", ...).
  static constexpr std::array kFailureOpenings = {
      std::string_view("following address"),      std::string_view("following recipient"),
      std::string_view("failed address"),         std::string_view("did not receive"),
      std::string_view("did not reach"),          std::string_view("not delivered to"),
      std::string_view("could not be delivered"), std::string_view("couldn't be delivered"),
      std::string_view("delivery failed"),        std::string_view("delivery has failed"),
      std::string_view("permanent fatal"),        std::string_view("permanent error"),
      std::string_view("unable to deliver"),      std::string_view("intended recipient"),
  };
  // Where the notice ends and a transcript or the returned message begins.
  static constexpr std::array kNoticeEnds = {
      std::string_view("below this line is a copy"), std::string_view("this is a copy of"),
      std::string_view("original message"),          std::string_view("transcript"),
      std::string_view("message text follows"),      std::string_view("message headers follow"),
  };
  const auto has = [](const std::string& line, const auto& phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view p) { return line.find(p) != std::string::npos; });
  };
  const std::vector<std::string_view> lines = lines_of(text, kMaxTextBytes);
  std::vector<std::string> folded;
  folded.reserve(lines.size());
  bool warning = contains_any(lower(subject), {"delay", "warning"});
  for (const std::string_view line : lines) {
    folded.push_back(lower(line));
    if (contains_any(folded.back(),
                     {"warning only", "not yet been delivered", "will be retried",
                      "still being retried", "will continue", "this is a temporary"}))
      warning = true;
  }
  bool opened = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = folded[i];
    if (has(l, kNoticeEnds) || l.rfind("received:", 0) == 0 || l.rfind("return-path:", 0) == 0)
      break;
    std::string_view line = lines[i];
    if (has(l, kFailureOpenings)) {
      opened = true;
      report.recognised = true;
      // "Your message to ann@example.org couldn't be delivered."
      if (warning) continue;
      while (!line.empty()) {
        const std::size_t blank = line.find_first_of(" \t");
        add_failed(report, address_in(line.substr(0, blank)));
        line = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
      }
      continue;
    }
    if (!opened || warning) continue;
    // "<ann@example.org>: host ... said", "  ann@example.org", "> ann@...".
    line.remove_prefix(std::min(line.find_first_not_of(" \t>|"), line.size()));
    add_failed(report, address_in(line.substr(0, line.find_first_of(" \t"))));
  }
  if (warning && report.recognised) ++report.temporary;
}

BounceReport read_bounce_report(std::string_view bytes) {
  BounceReport report;
  IncomingMessage message;
  if (!parse_message(bytes, message) || message.too_complex) return report;
  // The delivery-status part is the report itself; one that names no
  // recipient at all leaves the text to say who failed.
  if (message.has_delivery_status && read_status_parts(skip_postmark(bytes), report) &&
      report.named > 0) {
    report.recognised = true;
    return report;
  }
  // Exim names the addresses that failed for good in a header of its own.
  for (const std::string& value : header_values(message, "X-Failed-Recipients")) {
    std::string_view rest(value);
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      add_failed(report, address_in(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    report.recognised = true;
  }
  if (report.failed.empty()) read_bounce_text(message.command_text, message.subject, report);
  return report;
}

}  // namespace quorimal::gateway
