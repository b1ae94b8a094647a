// The commands of quorimal-admin for posts held for a list's owner: held
// lists them, approve sends one to the members of its list, discard
// removes one. Each runs in the list directory, as its owner, and returns
// the exit status: 0 when done, 1 when not (nothing changed then).
#pragma once

#include <string>

#include "admin/member_commands.h"

namespace quorimal::admin {

int list_held(const Session& session, const std::string& list);
int approve_held(const Session& session, const std::string& id);
int discard_held(const Session& session, const std::string& id);

}  // namespace quorimal::admin
