// The entries of the current directory, as one snapshot taken when the
// listing starts and sorted by name in byte order, so that answers list
// things in a stable order and a file rewritten during the walk is met once.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorimal {

// Every entry of every kind except "." and "..". Empty when the directory
// cannot be read.
std::optional<std::vector<std::string>> list_directory();

}  // namespace quorimal
