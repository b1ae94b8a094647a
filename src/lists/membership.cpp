#include "lists/membership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "lists/address_match.h"
#include "lists/list_reader.h"
#include "platform/file_name.h"
#include "platform/text_writer.h"
#include "request/run_state.h"
#include "request/text_replies.h"

namespace quorimal {

namespace {

// Every update of the directory is written here first, then renamed over
// the list file.
constexpr const char* kWorkFile = "QUORIMAL.$$$";

// Large buffers keep an update of a list of millions to a few hundred
// system calls, with memory independent of the list's size. The work file's
// buffer is the smaller one, so that the long stretches of unchanged lines
// go from the read buffer to the file without another copy.
constexpr std::size_t kReadBuffer = 256 * 1024;
constexpr std::size_t kWriteBuffer = 64 * 1024;

// Makes what was renamed in the directory survive a crash.
void sync_directory() {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Removes a work file left over by a run that died half-way.
void remove_stale_work_file() {
  auto stale = resolve_file_name(kWorkFile);
  if (stale && stale->exists) ::unlink(stale->name.c_str());
}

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
      case ListReader::Part::kept_lines:
        out.write_raw(bytes);
        break;
      case ListReader::Part::line:
        if (bytes.empty()) break;
        if (address.matches(bytes)) {
          result.found = true;
          break;
        }
        out.put_line(bytes);
        break;
      case ListReader::Part::piece:
        out.write_raw(bytes);
        if (line_ends) out.write_raw("\r\n");
        break;
      case ListReader::Part::end:
        result.ok = !in.failed() && out.ok();
        return result;
    }
  }
}

}  // namespace

bool check_sender_address(RunState& run) {
  if (run.sender.find('@') != std::string::npos) return true;
  run.reply.printf(
      "SUB/UNSUB commands require a valid internet style address.\n"
      "Your address appears to be %s  .. \n",
      run.sender.c_str());
  return false;
}

void update_membership(RunState& run, const std::string& list_name, bool unsubscribe) {
  TextWriter& reply = run.reply;
  if (!check_sender_address(run)) return;
  auto access_failed = [&] {
    reply.printf("Could not access mailing list \"%s\".\n", list_name.c_str());
  };

  // The list must exist as a regular file: no update creates a list, and a
  // directory or device named like a list is never moved.
  auto list_file = resolve_file_name(list_name + ".ml");
  ListReader in(kReadBuffer);
  struct stat list_stat {};
  if (!list_file || !list_file->exists || !in.open(list_file->name.c_str()) ||
      ::fstat(in.fd(), &list_stat) != 0)
    return access_failed();

  remove_stale_work_file();
  TextWriter out(kWriteBuffer);
  if (!out.create_new(kWorkFile, 0600)) return access_failed();
  // The new list keeps the old one's permissions and, where allowed, owner.
  ::fchmod(out.fd(), list_stat.st_mode & 07777);
  if (::fchown(out.fd(), list_stat.st_uid, list_stat.st_gid) != 0) {
    // Only the superuser may give a file away; the run's own ownership stands.
  }

  AddressMatch address(run.sender);
  if (!unsubscribe) out.put_line(run.sender);
  CopyResult copy = copy_members(in, out, address);
  in.close();

  bool replaced =
      copy.ok && out.sync() && out.close() && ::rename(kWorkFile, list_file->name.c_str()) == 0;
  if (!replaced) {
    out.close();
    ::unlink(kWorkFile);
    return access_failed();
  }
  sync_directory();

  const char* outcome = unsubscribe ? (copy.found ? "Unsubscribed." : "Already unsubscribed.")
                                    : (copy.found ? "Already subscribed." : "Subscribed.");
  reply.printf("List %s:  %s\n", list_name.c_str(), outcome);
  if (!unsubscribe) send_faq(run, list_name);
}

void unsubscribe_list(RunState& run, const std::string& list_name) {
  update_membership(run, list_name, true);
}

}  // namespace quorimal
