#include "lists/list_directory.h"

#include <cstdio>
#include <string_view>

#include "lists/address_match.h"
#include "lists/list_reader.h"
#include "platform/directory.h"
#include "platform/file_name.h"
#include "request/run_state.h"
#include "request/text_replies.h"

namespace quorimal {

bool list_name_of_entry(const std::string& entry, std::string& list_name) {
  if (entry.find(".ML") == std::string::npos) return false;
  list_name = entry.substr(0, entry.find('.'));
  return true;
}

void for_each_list(RunState& run, const ListOperation& operation) {
  auto entries = list_directory();
  if (!entries) {
    std::fputs("Unable to open directory\n", stdout);
    return;
  }
  std::string list_name;
  for (const std::string& entry : *entries)
    if (list_name_of_entry(entry, list_name)) operation(run, list_name);
}

void index_list(RunState& run, const std::string& list_name) {
  run.reply.printf("  %s\n", list_name.c_str());
}

void index_lists(RunState& run) {
  if (show_text_file(run, "QUORIMAL.IDX") == 0) return;
  run.reply.write("Checking to see which mailing lists are available...\n");
  for_each_list(run, index_list);
  run.reply.write("End of lists.\n");
}

bool query_list(RunState& run, const std::string& list_name) {
  auto list_file = resolve_file_name(list_name + ".ml");
  ListReader in(64 * 1024);
  if (!list_file || !list_file->exists || !in.open(list_file->name.c_str())) return false;
  AddressMatch address(run.sender);
  std::string_view bytes;
  bool line_ends = false;
  for (;;) {
    switch (in.next(address, bytes, line_ends)) {
      case ListReader::Part::kept_lines:  // no line there matches
      case ListReader::Part::piece:       // a line this long is no address
        break;
      case ListReader::Part::line:
        if (!bytes.empty() && address.matches(bytes)) {
          run.reply.printf("You are in the %s list.\n", list_name.c_str());
          return true;
        }
        break;
      case ListReader::Part::end:
        return false;
    }
  }
}

void query_lists(RunState& run) {
  unsigned count = 0;
  run.reply.write("Checking to see which mailing lists you are in...\n");
  for_each_list(run, [&count](RunState& r, const std::string& name) {
    if (query_list(r, name)) ++count;
  });
  if (count != 0)
    run.reply.printf("-----\nTotal of %u lists.\n\n", count);
  else
    run.reply.write("You are in no lists with your present email address.\n");
}

}  // namespace quorimal
