// Posts to a list: quorimal-gateway --post=LIST takes a mail sent to the
// list's own address and decides whether it goes to the members (who may
// post: `posting`), holds it for the owner or drops it; a post that goes
// out is handed to sendmail in batches (post_outbox.h). quorimal-gateway
// --resume, quorimal-admin and a mail carrying a hold notice's token finish
// what is left: distributions that stopped partway, and held posts.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/gateway.h"
#include "gateway/gateway_config.h"
#include "gateway/outcome.h"

namespace quorimal::gateway {

// How a run of the post code ends: the exit status (75 keeps the mail in
// the mail server's queue) and the lines for the gateway's log, the one
// about the mail first.
struct PostOutcome {
  int status = kExitOk;
  std::vector<std::string> events;
};

// Takes the post `input` to the list `list`. Changes the current directory
// to the list directory.
PostOutcome deliver_post(const GatewayConfig& config, const Envelope& envelope,
                         std::string_view input, const std::string& list, std::time_t now);

// Goes on with every distribution that stopped partway.
PostOutcome resume_posts(const GatewayConfig& config, std::time_t now);

// The owner's decision on held post `id`, in the current directory (the
// list directory): approve sends it to the members of its list as they
// are now; discard removes it. `events` of the outcome say what happened.
PostOutcome approve_held_post(const GatewayConfig& config, const std::string& id, std::time_t now);
PostOutcome discard_held_post(const GatewayConfig& config, const std::string& id);

}  // namespace quorimal::gateway
