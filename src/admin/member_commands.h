// The commands of quorimal-admin that look at or change lists: lists,
// members, pending, add, remove, import and create. Each runs in the list
// directory (the current directory), as the user who may change it, and
// returns the program's exit status: 0 when it did all it was asked, 1 when
// it refused or failed (and then changed nothing).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "admin/acting_user.h"

namespace quorimal::admin {

struct Session {
  std::string directory;      // absolute path, for messages
  User owner;                 // the directory's owner, whose files are made
  unsigned group = 0;         // the directory's group, which they get
  std::string operator_name;  // how the activity log names who ran the command
  std::string config_given;   // --config, or empty
  std::string config_default;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// A name a list can have: what a request's SUBSCRIBE can name, so without
// blanks, dots, slashes, colons, backslashes, wildcards or control
// characters, and short enough for a file name.
bool usable_list_name(std::string_view name);

// An age as the listings show it: "42s", "5m", "3h07m", "2d04h".
std::string age_text(long long seconds);

int list_lists(const Session& session);
int list_members(const Session& session, const std::string& list);
int list_pending(const Session& session, const std::string& list);
int add_members(const Session& session, const std::string& list,
                const std::vector<std::string>& addresses);
int remove_members(const Session& session, const std::string& list,
                   const std::vector<std::string>& addresses);
// `in` is the file of addresses, opened by the caller (with the rights of
// whoever started the command); `source` names it in messages.
int import_members(const Session& session, const std::string& list, std::FILE* in,
                   const std::string& source);
int create_list_file(const Session& session, const std::string& list);

}  // namespace quorimal::admin
