// A post to a list as the gateway takes it in and hands it on: its header
// fields for the decisions, the bytes that go to the members, and a name
// that a mail server's second delivery of the same post finds again.
//
// The members get the post as the poster's mail server sent it: every
// header field and every byte of the body as it came, so that a DKIM
// signature stays valid. Only what the local delivery to the list put in
// front goes: the mbox "From " line, and Return-Path:, Envelope-To: and
// Delivery-Date:, which say how this one copy was delivered and which a
// message sent on must not carry. The list's header fields go in front.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/incoming_message.h"
#include "gateway/list_addresses.h"
#include "gateway/sender.h"

namespace quorimal::gateway {

struct Post {
  // The mail as it was given, less the mbox "From " line.
  std::string_view bytes;
  // The part of `bytes` the members get: without the delivery's own
  // Return-Path:, Envelope-To: and Delivery-Date: in front.
  std::string_view distributed;
  // The header fields (unfolded, decoded), the Subject, the Message-ID and
  // the type of the whole message; the body is not read.
  IncomingMessage message;
  // The bare address of From:, with an internationalised domain in ASCII;
  // empty when From: names none.
  std::string from_address;
  // The line end the header block uses: "\r\n" or "\n".
  std::string line_end = "\n";
};

// Takes `input` (the mail as the mail server gave it) apart. False when it
// holds no header block at all. `post` points into `input`, which must
// outlive it.
bool read_post(std::string_view input, Post& post);

// The post's name in the list directory: sixteen hex digits of SHA-256 of
// the list's name in capitals, the envelope sender and the post from its
// first header field that the local delivery did not add. A mail server
// that delivers the post a second time (after a crash, or a time limit)
// hands over the same bytes, which get the same name.
std::string post_id(std::string_view list_name, std::string_view envelope_sender, const Post& post);
// Whether `id` is one: sixteen lower-case hex digits.
bool is_post_id(std::string_view id);

// Why the post must not go to the members, or nothing: mail of this list
// coming back (its List-Id: or X-Loop:, or sent from the list's own
// addresses), an automatic mail (Auto-Submitted: other than "no",
// X-Autoreply:, X-Autorespond:, Precedence: auto_reply) or a bounce (the
// null envelope sender, a delivery report, mail software as the sender).
std::optional<std::string> reason_not_to_distribute(const Post& post, const SenderChoice& sender,
                                                    std::string_view list_name,
                                                    const ListAddresses& addresses,
                                                    std::string_view list_id);

// The List-Id: value's identifier, "name.DOMAIN" for `request_address`'s
// DOMAIN (as list_headers writes it).
std::string list_identifier(std::string_view list_name, std::string_view request_address);

// The post as the members get it: `list_header_lines` (LF line ends, each
// written with the post's own line end) in front of post.distributed.
std::string distributed_post(const Post& post, std::string_view list_header_lines);

}  // namespace quorimal::gateway
