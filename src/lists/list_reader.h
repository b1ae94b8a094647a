// Reading a list file for an update or a search. Lists hold up to millions
// of members and nearly all of their lines are already in the form an update
// writes (CR LF at the end, nothing to drop): those go through in whole
// stretches, straight from the read buffer, and only the other lines are
// taken apart one by one. Memory stays at the one buffer, whatever the list's
// size.
#pragma once

#include <cstddef>
#include <string_view>

#include "lists/address_match.h"
#include "platform/buffered_file.h"

namespace quorimal {

// The length of the run of whole lines at the start of `bytes` that an
// update writes back unchanged and a search passes over: each line ends in
// CR LF, holds no other CR, is not empty and does not match `address`. The
// scan stops early at anything else (and may stop a little before it), so
// the caller takes the next line the slow way and asks again.
//
// It looks at 64 bytes at a time with AVX2 where the processor has it and
// SSE2 otherwise; `kind` picks one (for comparing them), and one the
// processor lacks means the portable way.
enum class VectorScan { kBest, kAvx2, kSse2 };
std::size_t kept_lines_prefix(std::string_view bytes, const AddressMatch& address,
                              VectorScan kind = VectorScan::kBest);
bool vector_scan_available(VectorScan kind);
// The best scan for this processor, as a reader chooses it once.
using KeptLinesScan = std::size_t (*)(std::string_view bytes, const AddressMatch& address);
KeptLinesScan best_kept_lines_scan();
// The same, one line at a time, without vector instructions: exact, and
// what kept_lines_prefix falls back on where there are none or where the
// address is too long for the masks.
std::size_t kept_lines_prefix_portable(std::string_view bytes, const AddressMatch& address);

class ListReader : public BufferedFile {
 public:
  explicit ListReader(std::size_t buffer_size = 256 * 1024);

  // Opens a list file of `dir` for reading: as BufferedFile::open, or, for
  // one the listing showed as a regular file, BufferedFile::open_listed.
  bool open(Directory& dir, const char* path);
  bool open_listed(Directory& dir, const char* path);

  enum class Part {
    kKeptLines,  // whole lines as they stand in the file, see kept_lines_prefix
    kLine,       // the text of one other line: every CR dropped, no LF
    kPiece,      // a stretch of the text of a line too long for the buffer;
                 // `line_ends` is set on its last piece. Such a line is no
                 // address and never matches.
    kEnd,        // the end of the file, a Ctrl-Z, or a read error
  };

  // The next part of the list, read as text: every CR is dropped wherever it
  // stands, a Ctrl-Z (26) ends the file, and a last line without a line feed
  // still counts. `bytes` stays valid until the next call.
  Part next(const AddressMatch& address, std::string_view& bytes, bool& line_ends);

  // For the last kLine: whether it stood in the file exactly as an update
  // writes a line, its text followed by CR LF and no other CR. Kept lines
  // sometimes come this way too, where the fast scan stopped short.
  bool line_as_written() const { return line_as_written_; }

 private:
  // Moves what is left to the front and reads more behind it. False when
  // nothing more can come.
  bool refill();

  KeptLinesScan scan_;
  bool in_long_line_ = false;
  bool line_as_written_ = false;
  bool crs_dropped_ = false;  // the CRs of the line being read are gone already
};

}  // namespace quorimal
