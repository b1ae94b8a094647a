#include "gateway/post_message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <span>

#include "common/ascii.h"
#include "gateway/gmime_support.h"
#include "gateway/loop_guard.h"
#include "gateway/mail_address.h"
#include "gateway/parsed_message.h"

namespace quorimal::gateway {
namespace {

// The fields a local delivery puts in front of the mail it hands to a
// command: Postfix's and Exim's, in either order.
constexpr std::array<std::string_view, 5> kDeliveryFields = {
    "Return-Path", "Delivered-To", "X-Original-To", "Envelope-To", "Delivery-Date"};
// Of those, the ones a message sent on must not carry: a receiving server
// adds its own. Delivered-To: and X-Original-To: stay, as trace, and let
// a mail server that meets its own Delivered-To: again stop a loop.
constexpr std::array<std::string_view, 3> kDroppedFields = {"Return-Path", "Envelope-To",
                                                            "Delivery-Date"};

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  for (const std::string_view candidate : names)
    if (equal_ignoring_case(name, candidate)) return true;
  return false;
}

// The length of the header field at the start of `bytes` (its folded lines
// included) and its name; 0 when no field starts there.
std::size_t field_at(std::string_view bytes, std::string_view& name) {
  const std::size_t colon = bytes.find(':');
  const std::size_t line_end = bytes.find('\n');
  if (colon == std::string_view::npos || colon == 0 || colon > line_end) return 0;
  name = bytes.substr(0, colon);
  for (const char c : name)
    if (c <= ' ' || c >= 127) return 0;
  std::size_t end = line_end;
  while (end != std::string_view::npos && end + 1 < bytes.size() &&
         (bytes[end + 1] == ' ' || bytes[end + 1] == '\t'))
    end = bytes.find('\n', end + 1);
  return end == std::string_view::npos ? bytes.size() : end + 1;
}

// The delivery's fields in front of the post: how far they reach, and how
// far the members' copy keeps what is before the first field it drops.
struct DeliveryPrefix {
  std::size_t length = 0;
  std::string kept;  // the fields of the prefix that stay, in order
};

DeliveryPrefix delivery_prefix(std::string_view bytes) {
  DeliveryPrefix prefix;
  std::string_view rest = bytes;
  for (;;) {
    std::string_view name;
    const std::size_t length = field_at(rest, name);
    if (length == 0 || !is_one_of(name, kDeliveryFields)) break;
    if (!is_one_of(name, kDroppedFields)) prefix.kept.append(rest.substr(0, length));
    prefix.length += length;
    rest.remove_prefix(length);
  }
  return prefix;
}

std::string keyword(std::string_view value) {
  const std::size_t end = value.find_first_of(";(");
  value = value.substr(0, end);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::string word(value);
  for (char& c : word) c = fold_ascii(c);
  return word;
}

// The identifier inside the angle brackets of a List-Id: value, in lower
// case.
std::string identifier_of(std::string_view value) {
  const std::size_t open = value.rfind('<');
  const std::size_t close = value.rfind('>');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return keyword(value);
  return keyword(value.substr(open + 1, close - open - 1));
}

bool same_address(std::string_view a, std::string_view b) {
  return !a.empty() && a.size() == b.size() && equal_ignoring_case(a, b);
}

}  // namespace

bool read_post(std::string_view input, Post& post) {
  post = Post{};
  input = skip_postmark(input);
  post.bytes = input;
  // The header block ends at the first empty line.
  std::size_t end = 0;
  for (;;) {
    const std::size_t line_end = input.find('\n', end);
    if (line_end == std::string_view::npos) {
      end = input.size();
      break;
    }
    const std::string_view line = input.substr(end, line_end - end);
    if (line.empty() || line == "\r") break;
    end = line_end + 1;
  }
  if (end == 0) return false;
  const std::string_view header_block = input.substr(0, end);
  const std::size_t first_line_end = input.find('\n');
  if (first_line_end != std::string_view::npos && first_line_end > 0 &&
      input[first_line_end - 1] == '\r')
    post.line_end = "\r\n";

  const DeliveryPrefix prefix = delivery_prefix(input);
  post.distributed = input.substr(prefix.length);

  // Only the header block is parsed: the body is the poster's and goes on
  // as it is.
  GObjectPtr<GMimeMessage> parsed = parse_mime_message(std::string(header_block) + post.line_end);
  if (!parsed) return false;
  IncomingMessage& message = post.message;
  take_header_fields(parsed.get(), message);
  // GMime keeps the Content- fields with the body's part, not with the
  // message's own.
  message.mime_type = "text/plain";
  if (GMimeObject* body = g_mime_message_get_mime_part(parsed.get())) {
    if (GMimeContentType* type = g_mime_object_get_content_type(body)) {
      const GCharPtr name(g_mime_content_type_get_mime_type(type));
      if (name) message.mime_type = keyword(name.get());
    }
  }
  message.has_delivery_status = message.mime_type == "multipart/report";
  post.from_address = ascii_domain_form(bare_address(header_value(message, "From")));
  return true;
}

std::string post_id(std::string_view list_name, std::string_view envelope_sender,
                    const Post& post) {
  std::string list(list_name);
  for (char& c : list) c = upper_ascii(c);
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  const auto add = [&](std::string_view bytes) {
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()),
                      static_cast<gssize>(bytes.size()));
  };
  add(list);
  add(std::string_view("\0", 1));
  add(envelope_sender);
  add(std::string_view("\0", 1));
  add(post.bytes.substr(delivery_prefix(post.bytes).length));
  std::string id = g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  id.resize(16);
  return id;
}

bool is_post_id(std::string_view id) {
  return id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::string> reason_not_to_distribute(const Post& post, const SenderChoice& sender,
                                                    std::string_view list_name,
                                                    const ListAddresses& addresses,
                                                    std::string_view list_id) {
  const IncomingMessage& message = post.message;
  for (const std::string& value : header_values(message, "List-Id")) {
    if (identifier_of(value) == list_id)
      return "the post carries the List-Id of " + std::string(list_name) + ": it came back";
  }
  for (const std::string& value : header_values(message, kLoopHeader)) {
    const std::string address = bare_address(value);
    if (same_address(address.empty() ? keyword(value) : address, addresses.list))
      return "the post carries the X-Loop of " + std::string(list_name) + ": it came back";
  }
  if (sender.kind == SenderChoice::Kind::kNullPath)
    return "empty envelope sender: a bounce or an automatic reply";
  if (sender.kind == SenderChoice::Kind::kAddress) {
    if (same_address(sender.address, addresses.list) ||
        same_address(sender.address, addresses.bounces))
      return "sent from the list's own address " + sender.address;
    if (is_mail_software_address(sender.address))
      return "sender " + sender.address + " is mail software: a bounce or an automatic mail";
  }
  for (const std::string& value : header_values(message, "Auto-Submitted")) {
    const std::string word = keyword(value);
    if (word != "no") return "an automatic mail (Auto-Submitted: " + word + ")";
  }
  for (const char* name : {"X-Autoreply", "X-Autorespond"}) {
    if (has_header(message, name)) return "an automatic reply (" + std::string(name) + " header)";
  }
  for (const std::string& value : header_values(message, "Precedence")) {
    if (keyword(value) == "auto_reply") return "an automatic reply (Precedence: auto_reply)";
  }
  if (message.has_delivery_status) return "a delivery report (multipart/report): a bounce";
  return std::nullopt;
}

std::string list_identifier(std::string_view list_name, std::string_view request_address) {
  std::string id(list_name);
  for (char& c : id) c = fold_ascii(c);
  const std::size_t at = request_address.rfind('@');
  if (at != std::string_view::npos) id += "." + std::string(request_address.substr(at + 1));
  for (char& c : id) c = fold_ascii(c);
  return id;
}

std::string distributed_post(const Post& post, std::string_view list_header_lines) {
  const DeliveryPrefix prefix = delivery_prefix(post.bytes);
  std::string out;
  out.reserve(list_header_lines.size() * 2 + prefix.kept.size() + post.distributed.size());
  // Delivered-To: and X-Original-To: stay where the delivery put them, in
  // front; the list's fields come after them, as a later hop's would.
  out += prefix.kept;
  while (!list_header_lines.empty()) {
    const std::size_t end = list_header_lines.find('\n');
    out += list_header_lines.substr(0, end);
    out += post.line_end;
    if (end == std::string_view::npos) break;
    list_header_lines.remove_prefix(end + 1);
  }
  out += post.distributed;
  return out;
}

}  // namespace quorimal::gateway
