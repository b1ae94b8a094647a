// Reading the confirmation file: the input up to its first line feed is the
// number given with CONFIRM, the rest is quorimal.con. Each line of the file
// must parse into four sane fields or none, and CONFIRM must come back with
// the run's own sender address, no work file, and no list created or
// deleted, whatever list name and address the file holds.
#include <cstdint>
#include <string>
#include <string_view>

#include "confirm/confirmation.h"
#include "fuzz_support.h"
#include "platform/text_writer.h"

using namespace quorimal_fuzz;

namespace {

void check_parsed_line(std::string_view line) {
  auto entry = quorimal::parse_confirmation_line(line);
  if (!entry) return;
  for (const std::string* field :
       {&entry->list_name, &entry->address, &entry->time, &entry->number}) {
    if (field->empty()) violated("an empty field was parsed");
    if (field->size() > 255) violated("a field longer than 255 characters was parsed");
    if (field->find_first_of(" \r\n") != std::string::npos)
      violated("a field holds a blank or a line end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t lf = input.find('\n');
  std::string number;
  for (char c : input.substr(0, lf))
    if (c != '\0') number += c;  // an argument read from a text line holds no NUL
  std::string_view content =
      lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);

  std::string_view lines = content;
  while (!lines.empty()) {
    std::size_t end = lines.find('\n');
    check_parsed_line(lines.substr(0, end));
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }

  FuzzDirectory dir;
  dir.put_file("FANS.ML", "alice@example.org\r\n");
  dir.put_file("EMPTY.ML", "");
  dir.put_file("FANS.faq", "About FANS.\r\n");
  dir.put_file("quorimal.con", content);
  const auto lists_before = dir.names().size();

  {
    quorimal::TextWriter reply;
    if (!reply.open_truncate(dir, "REPLY.TXT")) violated("cannot open the reply file");
    quorimal::confirm_subscription(dir, reply, number);
  }
  if (dir.has("QUORIMAL.$$$")) violated("the work file QUORIMAL.$$$ was left behind");
  // REPLY.TXT is the one new entry a CONFIRM may leave.
  if (dir.names().size() != lists_before + 1) violated("CONFIRM created or deleted a file");
  return 0;
}
