// File names in a list directory, matched without regard to ASCII letter
// case, as list names and commands are: list FANS opens FANS.ML, and the
// reply file FUNCTION.REP empties an existing function.rep rather than
// creating a second file beside it. Directory::resolve finds them.
#pragma once

#include <string>
#include <string_view>

namespace quorimal {

// A name that may reach the file system: not empty, not "." or "..", no
// slash (the program works in its list directory only), no NUL, and short
// enough for a file name.
bool usable_file_name(std::string_view name);

struct ResolvedName {
  std::string name;      // the entry's own name, or the name as spelled
  bool exists = false;   // an entry matched
  bool regular = false;  // it is a regular file, as the listing or a lookup told
};

}  // namespace quorimal
