// The mail the post code sends besides the posts: the hold notice to the
// list's owner, the notice to a poster whose post did not go out, and the
// answer to an owner who approved or discarded a post by mail. Each counts
// against the daily cap of replies to its address (max_replies_per_day,
// GATEWAY.QTA, under the gateway's lock), so that a flood of posts cannot
// make the gateway flood anyone; a poster also gets at most one notice a
// day (POSTERS.QTA).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "gateway/gateway_config.h"
#include "gateway/held_posts.h"
#include "gateway/incoming_message.h"

namespace quorimal::gateway {

// The cap of one notice a day to a poster.
inline constexpr const char* kPosterQuotaFileName = "POSTERS.QTA";

// What became of a notice, for the log: "notice to ADDRESS sent", or why not.
struct NoticeResult {
  bool sent = false;
  std::string text;
};

// Hands `message` to sendmail for `to`, once the caps allow: the daily cap
// of replies and, with `once_a_day`, one notice a day to this address.
// Counts nothing that sendmail did not take.
NoticeResult send_counted(const GatewayConfig& config, const std::string& to,
                          const std::string& message, bool once_a_day, std::time_t now);

struct HoldNotice {
  std::string list;
  std::string list_address;
  HeldPost post;      // with its bytes, which the notice carries as an attachment
  std::string token;  // empty when there is no key to make one
};

// The hold notice to the owner, an owner notice (owner_notice.h) with the
// post attached: what is held and why, and how to approve or discard it
// (the token's lines, quorimal-admin).
// With address_commands, its Reply-To: is the request address's
// +approve-TOKEN, so that replying approves in any mail client; without,
// its Subject carries "(approve TOKEN)", which a reply keeps.
std::string compose_hold_notice(const GatewayConfig& config, const HoldNotice& notice);

}  // namespace quorimal::gateway
