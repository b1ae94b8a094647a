#include "lists/membership.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "common/mailbox.h"
#include "lists/address_match.h"
#include "lists/list_reader.h"
#include "platform/file_update.h"
#include "reply/failure_notice.h"
#include "reply/text_replies.h"

namespace quorimal {

namespace {

// A large read buffer keeps an update of a list of millions to a few hundred
// system calls, with memory independent of the list's size. The work file's
// buffer (TextWriter's) is the smaller one, so that the long stretches of
// unchanged lines go from the read buffer to the file without another copy.
constexpr std::size_t kReadBuffer = 256 * 1024;

struct CopyResult {
  bool found = false;  // a line of the old content matched the address
  bool ok = false;     // everything was read and written
};

// One part of the list as the reader gave it.
struct ListPart {
  ListReader::Part part = ListReader::Part::kEnd;
  std::string_view bytes;
  bool line_ends = false;
};

// Writes one part of the old list to the new one, dropping empty lines and
// lines that match the address. Stretches of lines that stay as they are go
// through in one piece; a line longer than the read buffer cannot be an
// address and is passed through whole, in pieces. False at the end.
bool copy_part(const ListPart& p, ListReader& in, TextWriter& out, const AddressMatch& address,
               CopyResult& result) {
  switch (p.part) {
    case ListReader::Part::kKeptLines:
      out.write_raw(p.bytes);
      return true;
    case ListReader::Part::kLine:
      if (p.bytes.empty()) return true;
      if (address.matches(p.bytes)) {
        result.found = true;
        return true;
      }
      out.put_line(p.bytes);
      return true;
    case ListReader::Part::kPiece:
      out.write_raw(p.bytes);
      if (p.line_ends) out.write_raw("\r\n");
      return true;
    case ListReader::Part::kEnd:
      result.ok = !in.failed() && out.ok();
      if (in.failed()) errno = in.error();
      return false;
  }
  return false;
}

// Streams the rest of the old list into the new one, starting with `first`
// when the caller has already read it.
CopyResult copy_members(ListReader& in, TextWriter& out, const AddressMatch& address,
                        const std::optional<ListPart>& first) {
  CopyResult result;
  if (first && !copy_part(*first, in, out, address, result)) return result;
  for (;;) {
    ListPart p;
    p.part = in.next(address, p.bytes, p.line_ends);
    if (!copy_part(p, in, out, address, result)) return result;
  }
}

// Reads the list up to the first part that a rewrite would not write back
// byte for byte: a line that is empty, matches the address, lacks its CR LF
// or holds another CR, a line too long for the buffer, a Ctrl-Z, or a read
// error. Counts in `unchanged` the bytes before it, which stand as a rewrite
// would write them. Nothing, when the whole list would stay as it is.
std::optional<ListPart> first_change(ListReader& in, const AddressMatch& address,
                                     std::uint64_t& unchanged) {
  for (;;) {
    ListPart p;
    p.part = in.next(address, p.bytes, p.line_ends);
    switch (p.part) {
      case ListReader::Part::kKeptLines:
        unchanged += p.bytes.size();
        break;
      case ListReader::Part::kLine:
        if (!in.line_as_written() || p.bytes.empty() || address.matches(p.bytes)) return p;
        unchanged += p.bytes.size() + 2;
        break;
      case ListReader::Part::kPiece:
        return p;
      case ListReader::Part::kEnd:
        if (in.failed() || in.ended_at_mark()) return p;
        return std::nullopt;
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

bool update_membership(Directory& dir, TextWriter& reply, std::string_view list_name,
                       std::string_view address, Change change) {
  const bool accepted = change == Change::kSubscribe ? check_subscriber_address(reply, address)
                                                     : check_sender_address(reply, address);
  if (!accepted) return false;
  const std::string name(list_name);
  // The list could not be changed. A list that could not be read to its
  // end is no verdict on the request, whatever the cause: the mail is tried
  // again later.
  auto access_failed = [&](int error, bool read_failed = false) {
    reply.printf("Could not access mailing list \"%s\".\n", name.c_str());
    if (read_failed)
      report_failure_to_retry(dir.console().err, "list " + name, error);
    else
      report_temporary_failure(dir.console().err, "list " + name, error);
    return false;
  };

  // The list must exist as a regular file: no update creates a list, and a
  // directory or device named like a list is never moved.
  auto list_file = dir.resolve(name + ".ml");
  ListReader in(kReadBuffer);
  if (!list_file || !list_file->exists || !in.open(dir, list_file->name.c_str()))
    return access_failed(0);

  AddressMatch match(address);
  const bool unsubscribe = change == Change::kUnsubscribe;
  // An unsubscription that would write back every byte as it stands (the
  // address is on no line, and nothing else would change) leaves the list
  // alone: no work file, no fsync, no rename. It is decided in the one pass
  // that reads the list; at the first line that would change, the rewrite
  // takes over, copying the bytes read so far inside the kernel. Where a
  // rewrite would fail before writing (a read-only directory, a work file
  // that cannot be made, no room), the rewrite is made, so that it fails
  // with the same answer.
  std::uint64_t unchanged = 0;
  std::optional<ListPart> first;
  if (unsubscribe) {
    first = first_change(in, match, unchanged);
    if (!first && replace_would_start(dir, unchanged)) {
      in.close();
      reply.printf("List %s:  Already unsubscribed.\n", name.c_str());
      return true;
    }
  }

  CopyResult copy;
  int error = replace_file(dir, list_file->name, [&](TextWriter& out) {
    if (!unsubscribe) out.put_line(address);
    if (unchanged > 0 && !out.copy_from(in.descriptor(), 0, unchanged)) return false;
    copy = copy_members(in, out, match, first);
    return copy.ok;
  });
  in.close();
  if (error != 0) return access_failed(error, in.failed());

  const char* outcome = unsubscribe ? (copy.found ? "Unsubscribed." : "Already unsubscribed.")
                                    : (copy.found ? "Already subscribed." : "Subscribed.");
  reply.printf("List %s:  %s\n", name.c_str(), outcome);
  if (!unsubscribe) send_faq(dir, reply, name);
  return true;
}

void unsubscribe_list(Directory& dir, TextWriter& reply, std::string_view list_name,
                      std::string_view address) {
  update_membership(dir, reply, list_name, address, Change::kUnsubscribe);
}

}  // namespace quorimal
