// Opening a list. No request ever makes one (a list exists exactly when its
// file does); the operator does, with an empty file that the gateway's user
// can read and replace.
#pragma once

#include <string_view>

#include "common/error.h"
#include "platform/directory.h"

namespace quorimal {

// Makes the empty list file NAME.ML in `dir`, `list_name` written as given
// (in capitals, so that INDEX, QUERY and DISCONNECT count it), with the
// permission bits `mode` and, where the process may give it away, the owner
// `uid` and group `gid`; then forces the directory onto the disk. On
// failure fills `error`, whose number is EEXIST when the list or any file of
// that name in another case exists, else the errno of the step that failed
// (nothing is left behind then).
bool create_list(Directory& dir, std::string_view list_name, unsigned mode, unsigned uid,
                 unsigned gid, Error* error);

}  // namespace quorimal
