// quorimal-gateway --bounces=LIST: the mail server pipes every mail to the
// list's bounce address NAME-bounces@DOMAIN (and NAME-bounces+ANYTHING) here.
//
// A delivery report that names members of LIST as failed for good marks
// them (bounce_state.h); a member marked on bounce_days days gets one probe
// (bounce_probe.h). A report that comes back to a probe's own address, with
// a token that is good and names a member whose probe is out, and that says
// the probe failed for good, removes that member: the gateway has quorimal
// carry out "unsubscribe LIST" for the member, so the change is
// UNSUBSCRIBE's own, under quorimal's lock and in its activity log. The
// list's owner, when set, is told. Nothing else removes anyone.
#pragma once

#include <string>
#include <string_view>

#include "gateway/gateway.h"
#include "gateway/gateway_config.h"
#include "gateway/outcome.h"

namespace quorimal::gateway {

// Reads one mail to the bounce address of `list`. Changes the current
// directory to the list directory. A mail that is no report, or names no
// member, ends well (it is dropped); failures that may pass (a busy lock,
// a full disk, sendmail, quorimal's temporary failures) end with 75, so
// the mail server keeps the report and its marks are made on the retry.
Outcome read_bounce(const GatewayConfig& config, const Envelope& envelope, std::string_view list,
                    std::string_view message_bytes);

// What the gateway's log says of it: "bounce: WHAT", or "failed with exit
// status N: WHY".
std::string bounce_outcome_text(const Outcome& outcome);

}  // namespace quorimal::gateway
