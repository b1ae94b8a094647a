// File names in the current directory, matched without regard to ASCII
// letter case, as list names and commands are: list
// FANS opens FANS.ML, and the reply file FUNCTION.REP empties an existing
// function.rep rather than creating a second file beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorimal {

// A name that may reach the file system: not empty, not "." or "..", no
// slash (the program works in the current directory only), no NUL, and short
// enough for a file name.
bool usable_file_name(std::string_view name);

struct ResolvedName {
  std::string name;     // the entry's own name, or the name as spelled
  bool exists = false;  // an entry matched
};

// Finds the directory entry that `name` stands for. An exact match wins;
// otherwise the case-blind matches are ordered by bytes and the first is
// taken (so the all-capitals spelling, when present, is preferred). With no
// match, the name is returned as spelled, for creating the file. Empty for a
// name that is not usable.
std::optional<ResolvedName> resolve_file_name(std::string_view name);

}  // namespace quorimal
