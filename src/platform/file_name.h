// File names in the current directory, matched without regard to ASCII
// letter case, as list names and commands are: list
// FANS opens FANS.ML, and the reply file FUNCTION.REP empties an existing
// function.rep rather than creating a second file beside it.
//
// A directory may hold many thousands of lists, and a case-blind match that
// finds nothing has to look at every entry. So a run reads the directory
// once, when it first needs to, and resolves names against that picture from
// then on; the run's own creations, renames and removals (all made through
// the platform layer) keep it true.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Every entry of the current directory, of every kind, except "." and "..",
// in byte order: the run's picture of it (read now if it has not been).
// Empty when the directory cannot be read; then `read_error`, when given,
// receives the errno of a read that failed (0 when the directory could not
// be opened, as one the run may search but not read).
std::optional<std::vector<std::string>> directory_entries(int* read_error = nullptr);

// The run made or removed the entry `name` (a rename is both).
void note_entry_made(std::string_view name);
void note_entry_removed(std::string_view name);

// Drops the picture, for a run that changes to another directory; the next
// lookup reads the directory afresh.
void forget_directory();

}  // namespace quorimal
