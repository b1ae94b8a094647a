#include "lists/list_directory.h"

#include <cstdio>

#include "lists/address_match.h"
#include "lists/list_reader.h"
#include "platform/closing_batch.h"
#include "reply/failure_notice.h"
#include "reply/text_replies.h"

namespace quorimal {

namespace {

// The list name an entry stands for, or false when the entry is no list.
bool list_name_of_entry(const std::string& entry, std::string& list_name) {
  if (entry.find(".ML") == std::string::npos) return false;
  list_name = entry.substr(0, entry.find('.'));
  return true;
}

}  // namespace

void for_each_list(Directory& dir, const ListOperation& operation) {
  int read_error = 0;
  auto entries = dir.entries(&read_error);
  if (!entries) {
    std::fputs("Unable to open directory\n", dir.console().out);
    // A directory the run may not read has no lists to show; one whose
    // reading failed says nothing about its lists.
    if (read_error != 0) report_failure_to_retry(dir.console().err, "list directory", read_error);
    return;
  }
  std::string list_name;
  for (const std::string& entry : *entries)
    if (list_name_of_entry(entry, list_name)) operation(list_name);
}

void index_list(TextWriter& reply, const std::string& list_name) {
  reply.printf("  %s\n", list_name.c_str());
}

void index_lists(Directory& dir, TextWriter& reply) {
  if (show_text_file(dir, reply, "QUORIMAL.IDX")) return;
  reply.write("Checking to see which mailing lists are available...\n");
  for_each_list(dir, [&reply](const std::string& name) { index_list(reply, name); });
  reply.write("End of lists.\n");
}

namespace {

// Tells whether the list holds the address, answering when it does. One
// reader serves every list of a QUERY, and the files are closed in batches.
// A list the listing showed as a regular file is opened without asking the
// kernel about it first; only a list that holds the address (or whose read
// failed) is then asked whether it has a single link, before it is named.
// Few lists match, so most cost one call less.
bool holds_address(Directory& dir, TextWriter& reply, const std::string& list_name,
                   const AddressMatch& match, ListReader& in, ClosingBatch& closing) {
  auto list_file = dir.resolve(list_name + ".ml");
  if (!list_file || !list_file->exists) return false;
  const char* name = list_file->name.c_str();
  if (!(list_file->regular ? in.open_listed(dir, name) : in.open(dir, name))) return false;
  // Most lists are read in one call; the call that would only find the end
  // is saved.
  in.end_at_short_read();
  std::string_view bytes;
  bool line_ends = false;
  for (;;) {
    switch (in.next(match, bytes, line_ends)) {
      case ListReader::Part::kKeptLines:  // no line there matches
      case ListReader::Part::kPiece:      // a line this long is no address
        break;
      case ListReader::Part::kLine:
        if (!bytes.empty() && match.matches(bytes)) {
          if (!in.plain_file()) {
            closing.close_later(in.release());
            return false;
          }
          reply.printf("You are in the %s list.\n", list_name.c_str());
          closing.close_later(in.release());
          return true;
        }
        break;
      case ListReader::Part::kEnd:
        // A list that could not be read to its end may hold the address.
        if (in.failed() && in.plain_file())
          report_failure_to_retry(dir.console().err, "list " + list_name, in.error());
        closing.close_later(in.release());
        return false;
    }
  }
}

}  // namespace

void query_lists(Directory& dir, TextWriter& reply, std::string_view address) {
  unsigned count = 0;
  reply.write("Checking to see which mailing lists you are in...\n");
  ListReader in(64 * 1024);
  AddressMatch match(address);
  ClosingBatch closing(dir);
  for_each_list(dir, [&](const std::string& name) {
    if (holds_address(dir, reply, name, match, in, closing)) ++count;
  });
  if (count != 0)
    reply.printf("-----\nTotal of %u lists.\n\n", count);
  else
    reply.write("You are in no lists with your present email address.\n");
}

}  // namespace quorimal
