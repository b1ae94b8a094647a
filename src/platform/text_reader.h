// A file read the way the program's stored files are meant to be read: as
// text, where every carriage return is dropped and a Ctrl-Z (26) ends the
// file. The program writes its files with CR LF line ends, and operators'
// tools may add an end-of-file mark; files written by hand on Linux have bare
// LF. All read the same.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/buffered_file.h"

namespace quorimal {

class TextReader : public BufferedFile {
 public:
  explicit TextReader(std::size_t buffer_size = 64 * 1024);

  // Opens the file `path` of `dir` for reading. Fails for a missing or
  // unreadable file and for anything that is not a regular file with a
  // single link (a directory, a FIFO that would block, a device), which
  // cannot hold text.
  bool open(Directory& dir, const char* path);
  bool is_open() const { return fd_ >= 0; }

  // Reads like fgets: at most size-1 characters, stopping after a line feed,
  // which is kept; the text is NUL-terminated. Returns false, leaving an
  // empty text, when nothing could be read.
  bool read_line(char* buffer, std::size_t size);

  // The next stretch of text, for copying a file through. Returns false at
  // the end of the file.
  bool next_chunk(std::string_view& chunk);

  // True once a read has met the end of the file (or a Ctrl-Z, or a read
  // error), as feof would be.
  bool at_end() const { return at_end_; }
  // Stops reading: the rest of the file counts as read.
  void discard_rest();

 private:
  // Reads more text behind what is buffered, dropping carriage returns.
  // Returns false when nothing more can come.
  bool fill();
  bool at_end_ = false;
};

// Removes every carriage return from [begin, begin+length) in place and
// returns the new length.
std::size_t drop_carriage_returns(char* begin, std::size_t length);

}  // namespace quorimal
