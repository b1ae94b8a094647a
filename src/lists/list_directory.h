// The lists of the directory: every entry whose name holds ".ML" is one,
// named by what stands before its first dot.
#pragma once

#include <functional>
#include <string>

namespace quorimal {

struct RunState;

using ListOperation = std::function<void(RunState&, const std::string&)>;

// Calls `operation` with the name of every list, in byte order of the
// entries' names. A directory that cannot be read is told on the console
// and counts as one without lists.
void for_each_list(RunState& run, const ListOperation& operation);

// The list name an entry stands for, or false when the entry is no list.
bool list_name_of_entry(const std::string& entry, std::string& list_name);

// INDEX: the operator's QUORIMAL.IDX, or the names of all lists.
void index_lists(RunState& run);
void index_list(RunState& run, const std::string& list_name);

// QUERY: the lists that hold the sender address, and how many.
void query_lists(RunState& run);
// Tells whether the list holds the sender address, answering when it does.
bool query_list(RunState& run, const std::string& list_name);

}  // namespace quorimal
