// Opening a list. No request ever makes one (a list exists exactly when its
// file does); the operator does, with an empty file that the gateway's user
// can read and replace.
#pragma once

#include <string_view>

namespace quorimal {

// Makes the empty list file NAME.ML, `list_name` written as given (in
// capitals, so that INDEX, QUERY and DISCONNECT count it), with the
// permission bits `mode` and, where the process may give it away, the owner
// `uid` and group `gid`; then forces the directory onto the disk. Returns 0,
// EEXIST when the list or any file of that name in another case exists, or
// the errno of the step that failed (nothing is left behind then).
int create_list(std::string_view list_name, unsigned mode, unsigned uid, unsigned gid);

}  // namespace quorimal
