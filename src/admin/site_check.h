// `quorimal-admin check`: the list directory, the programs and the settings
// as the gateway's user will meet them at the next mail. Every problem is
// printed with what mends it: a command to run as root ("mend:"), or a
// change to make in the config file ("edit:").
#pragma once

#include <cstdio>
#include <string>

#include "admin/acting_user.h"
#include "admin/admin_config.h"

namespace quorimal::admin {

struct CheckSubject {
  std::string directory;  // absolute; not entered yet
  User owner;             // the directory's owner
  User gateway_user;      // whom the gateway runs as; the process is this user now
  bool user_given = false;
  AdminConfig config;
  std::string program;  // this program's path, for mends that use it; may be empty
};

// Checks everything, entering the directory on the way, prints each problem
// to `out`, then a last line saying how many there were. Returns that number.
int check_site(const CheckSubject& subject, std::FILE* out);

// A path or a word as one word of a shell command: as it stands when it
// holds only letters, digits and / . _ + - @ : , and in quotes otherwise
// (bash's $'...' with \xHH escapes for bytes that are not printable ASCII).
std::string shell_word(std::string_view text);

}  // namespace quorimal::admin
