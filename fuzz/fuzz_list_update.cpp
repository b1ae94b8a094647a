// One list update against arbitrary list content and sender address. The
// input's first byte picks the update:
//   bit 0  unsubscribe (else subscribe)
//   bit 1  the list file is spelled in small letters (fuzz.ml for list FUZZ)
//   bit 2  a work file left over from an earlier run is present
// then comes the sender address up to the first line feed, then the list
// file's content. The address loses the bytes no address can carry once it
// has passed through the request (NUL, CR, Ctrl-Z). After the update the
// list must hold what membership_properties.h says and no work file may
// remain.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "lists/membership.h"
#include "lists/membership_properties.h"
#include "platform/text_writer.h"

using namespace quorimal_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const bool unsubscribe = (flags & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t lf = rest.find('\n');
  std::string_view raw_sender = rest.substr(0, lf);
  std::string_view before = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);

  std::string address;
  for (char c : raw_sender)
    if (c != '\0' && c != '\r' && c != '\x1a') address += c;

  FuzzDirectory dir;
  const std::string list_file = (flags & 2) ? "fuzz.ml" : "FUZZ.ML";
  dir.put_file(list_file, before);
  if (flags & 4) dir.put_file("QUORIMAL.$$$", "left over\r\n");

  {
    quorimal::TextWriter reply;
    if (!reply.open_truncate(dir, "REPLY.TXT")) violated("cannot open the reply file");
    // A sender address holds at most 255 characters.
    const std::string sender = address.substr(0, 255);
    quorimal::update_membership(
        dir, reply, "FUZZ", sender,
        unsubscribe ? quorimal::Change::kUnsubscribe : quorimal::Change::kSubscribe);
    std::string problem =
        quorimal::check_list_update(before, sender, unsubscribe, dir.content(list_file));
    if (!problem.empty()) violated(problem);
    // A refused update touches no file, not even a stale work file; every
    // rewrite removes it. An unsubscription that leaves the list byte for
    // byte as it was need not rewrite it, and may leave a stale one alone.
    const bool refused = quorimal::update_is_refused(sender, unsubscribe);
    const bool left_alone = unsubscribe && dir.content(list_file) == before;
    if ((flags & 4) != 0 && refused && !dir.has("QUORIMAL.$$$"))
      violated("a refused update touched the work file");
    if (dir.has("QUORIMAL.$$$") && !((flags & 4) != 0 && (refused || left_alone)))
      violated("the work file QUORIMAL.$$$ was left behind");
  }
  return 0;
}
