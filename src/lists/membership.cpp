#include "lists/membership.h"

#include <cerrno>
#include <string>

#include "common/mailbox.h"
#include "lists/address_match.h"
#include "lists/list_reader.h"
#include "platform/file_name.h"
#include "platform/file_update.h"
#include "reply/failure_notice.h"
#include "reply/text_replies.h"

namespace quorimal {

namespace {

// Every update of the directory is written here first, then renamed over
// the list file.
constexpr const char* kWorkFile = "QUORIMAL.$$$";

// A large read buffer keeps an update of a list of millions to a few hundred
// system calls, with memory independent of the list's size. The work file's
// buffer (TextWriter's) is the smaller one, so that the long stretches of
// unchanged lines go from the read buffer to the file without another copy.
constexpr std::size_t kReadBuffer = 256 * 1024;

struct CopyResult {
  bool found = false;  // a line of the old content matched the address
  bool ok = false;     // everything was read and written
};

// Streams the old list into the work file, dropping empty lines and lines
// that match the address. Stretches of lines that stay as they are go
// through in one piece; a line longer than the read buffer cannot be an
// address and is passed through whole, in pieces.
CopyResult copy_members(ListReader& in, TextWriter& out, const AddressMatch& address) {
  CopyResult result;
  std::string_view bytes;
  bool line_ends = false;
  for (;;) {
    switch (in.next(address, bytes, line_ends)) {
      case ListReader::Part::kKeptLines:
        out.write_raw(bytes);
        break;
      case ListReader::Part::kLine:
        if (bytes.empty()) break;
        if (address.matches(bytes)) {
          result.found = true;
          break;
        }
        out.put_line(bytes);
        break;
      case ListReader::Part::kPiece:
        out.write_raw(bytes);
        if (line_ends) out.write_raw("\r\n");
        break;
      case ListReader::Part::kEnd:
        result.ok = !in.failed() && out.ok();
        if (in.failed()) errno = EIO;
        return result;
    }
  }
}

}  // namespace

namespace {

void write_address_message(TextWriter& reply, std::string_view address) {
  std::string text(address);
  reply.printf(
      "SUB/UNSUB commands require a valid internet style address.\n"
      "Your address appears to be %s  .. \n",
      text.c_str());
}

}  // namespace

bool check_sender_address(TextWriter& reply, std::string_view address) {
  if (address.find('@') != std::string_view::npos) return true;
  write_address_message(reply, address);
  return false;
}

bool check_subscriber_address(TextWriter& reply, std::string_view address) {
  if (is_one_mailbox(address)) return true;
  write_address_message(reply, address);
  return false;
}

void update_membership(TextWriter& reply, std::string_view list_name, std::string_view address,
                       Change change) {
  const bool accepted = change == Change::kSubscribe ? check_subscriber_address(reply, address)
                                                     : check_sender_address(reply, address);
  if (!accepted) return;
  const std::string name(list_name);
  auto access_failed = [&](int error) {
    reply.printf("Could not access mailing list \"%s\".\n", name.c_str());
    report_temporary_failure("list " + name, error);
  };

  // The list must exist as a regular file: no update creates a list, and a
  // directory or device named like a list is never moved.
  auto list_file = resolve_file_name(name + ".ml");
  ListReader in(kReadBuffer);
  if (!list_file || !list_file->exists || !in.open(list_file->name.c_str()))
    return access_failed(0);

  AddressMatch match(address);
  CopyResult copy;
  int error = replace_file(list_file->name, kWorkFile, [&](TextWriter& out) {
    if (change == Change::kSubscribe) out.put_line(address);
    copy = copy_members(in, out, match);
    return copy.ok;
  });
  in.close();
  if (error != 0) return access_failed(error);

  const bool unsubscribe = change == Change::kUnsubscribe;
  const char* outcome = unsubscribe ? (copy.found ? "Unsubscribed." : "Already unsubscribed.")
                                    : (copy.found ? "Already subscribed." : "Subscribed.");
  reply.printf("List %s:  %s\n", name.c_str(), outcome);
  if (!unsubscribe) send_faq(reply, name);
}

void unsubscribe_list(TextWriter& reply, std::string_view list_name, std::string_view address) {
  update_membership(reply, list_name, address, Change::kUnsubscribe);
}

}  // namespace quorimal
