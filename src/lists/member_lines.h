// A list file read line by line, as the operator's commands read it: every
// line taken apart, for a caller that looks at each member (a listing, a
// count, a lookup of many addresses at once). The text is read as an update
// reads it: every CR is dropped wherever it stands, a Ctrl-Z ends the file,
// and a last line without a line feed still counts. Memory stays at the one
// buffer and one line, whatever the list's size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/directory.h"
#include "platform/text_reader.h"

namespace quorimal {

// A line longer than this is no address: it comes in pieces and never
// matches. An address given to the operator's commands is far shorter.
inline constexpr std::size_t kLongestMemberLine = 64 * 1024;

class MemberLines {
 public:
  MemberLines();

  // Opens the list file `file_name` of `dir` (a regular file, never through
  // a link).
  bool open(Directory& dir, const std::string& file_name);
  // Opens the file of the list `list_name`, NAME.ml matched without regard
  // to case. On failure fills `error`: ENOENT when there is no such list,
  // else the errno.
  bool open_list(Directory& dir, std::string_view list_name, Error* error);
  void close() { reader_.close(); }
  // A read failed: what was read is not the whole list.
  bool failed() const { return reader_.failed(); }

  enum class Part {
    kLine,   // the text of one line, without its line end; may be empty
    kPiece,  // a stretch of a line longer than kLongestMemberLine;
             // `line_ends` is set on its last piece
    kEnd,    // the end of the file, a Ctrl-Z, or a read error
  };
  // The next part. `bytes` stays valid until the next call.
  Part next(std::string_view& bytes, bool& line_ends);

 private:
  // Hands out carry_, which is emptied at the next call.
  Part hand_carry(std::string_view& bytes, Part part);

  TextReader reader_;
  std::string_view chunk_;  // text read but not yet handed out
  std::string carry_;       // the start of a line that went past a chunk
  bool in_long_line_ = false;
  bool at_end_ = false;
  bool handed_carry_ = false;
};

}  // namespace quorimal
