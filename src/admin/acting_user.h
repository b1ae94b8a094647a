// Who quorimal-admin acts as. The gateway runs as the owner of the list
// directory, and every file in it must stay usable by that user; so a root
// run becomes that user before it touches the directory, and whatever it
// creates belongs to that user, as the gateway's own files do. The operator
// who ran the command is still named in the activity log.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quorimal::admin {

struct User {
  uid_t uid = 0;
  gid_t gid = 0;       // the primary group
  std::string name;    // the login name, or "uid N" for a user the system does not name
  bool known = false;  // the system names it (it has supplementary groups to take)
};

// The user with the id `uid`; `fallback_gid` when the system names no such
// user.
User user_by_id(uid_t uid, gid_t fallback_gid);
// The user called `name` (or given as a number), if there is one.
std::optional<User> user_by_name(const std::string& name);

// How the activity log names the operator: the login name of the real user
// who started the command, or the number, in letters that keep the log
// line's shape (no blank, no comma).
std::string operator_name();

// Makes the process `user` for good: its groups, then its group and user
// ids. Returns the reason on failure.
std::optional<std::string> become(const User& user);

}  // namespace quorimal::admin
