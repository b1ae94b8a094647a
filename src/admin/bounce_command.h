// quorimal-admin LISTDIR bounces [LIST]: the members whose mail the
// gateway's bounce address has seen fail (GATEWAY.BNC), and the probes out.
#pragma once

#include <string>

#include "admin/member_commands.h"

namespace quorimal::admin {

// One line for each member marked, of every list or of `list` (empty: all):
//   FANS ann@example.org failed on 2 of 3 days, last 2024-05-14
//   FANS bob@example.org probe out since 2024-05-14 10:02 UTC, removed if it bounces by 2024-06-13
// counted as the gateway's settings (bounce_days, bounce_window) count.
int list_bounces(const Session& session, const std::string& list);

}  // namespace quorimal::admin
