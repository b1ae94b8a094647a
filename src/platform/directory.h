// The entries of the current directory, as one snapshot sorted by name in
// byte order, so that answers list things in a stable order and a file
// rewritten during the walk is met once. The snapshot is the run's picture
// of the directory (see file_name.h): read once per run, kept true by the
// run's own changes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorimal {

// Every entry of every kind except "." and "..". Empty when the directory
// cannot be read; `read_error` as for directory_entries (file_name.h).
std::optional<std::vector<std::string>> list_directory(int* read_error = nullptr);

}  // namespace quorimal
