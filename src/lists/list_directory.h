// The lists of the directory: every entry whose name holds ".ML" is one,
// named by what stands before its first dot.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/text_writer.h"

namespace quorimal {

// An operation on one list, given the list's name.
using ListOperation = std::function<void(const std::string& list_name)>;

// Calls `operation` with the name of every list of `dir`, in byte order of
// the entries' names. A directory that cannot be read is told on the
// console and counts as one without lists; when a read of it failed, a
// temporary failure is reported as well.
void for_each_list(Directory& dir, const ListOperation& operation);

// INDEX: the operator's QUORIMAL.IDX, or the names of all lists.
void index_lists(Directory& dir, TextWriter& reply);
void index_list(TextWriter& reply, const std::string& list_name);

// QUERY: the lists that hold `address`, and how many.
void query_lists(Directory& dir, TextWriter& reply, std::string_view address);

}  // namespace quorimal
