// The buffer under the program's readers: a regular file read in large
// blocks, with the text-mode end mark applied (a Ctrl-Z ends the file).
// TextReader and the list reader build their own views of the text on it.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/directory.h"

namespace quorimal {

class BufferedFile {
 public:
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // Opens the file `path` of `dir` for reading: a regular file with a single
  // link; fails for anything else (see Directory::open_file).
  bool open(Directory& dir, const char* path);
  // Opens for reading a file that the listing of `dir` showed as a regular
  // file, without asking again (see Directory::open_listed_file). Before
  // anything read from it is disclosed, plain_file() must say yes.
  bool open_listed(Directory& dir, const char* path);
  // Whether the open file is a regular file with a single link: known for
  // one opened with open(), asked of the directory for one opened with
  // open_listed() (once it is read past its first block, the answer is
  // known: a file that is not plain is not read further and fails).
  bool plain_file();
  void close();
  // Gives up the open file without closing it, for a caller that closes it
  // later through the same directory (see ClosingBatch). -1 when none is
  // open.
  int release();
  // True when a read failed for another reason than the end of the file:
  // the text read may be cut short anywhere, and nothing read may be taken
  // as the file's whole content. error() is the read's errno.
  bool failed() const { return failed_; }
  int error() const { return error_; }
  // True when a Ctrl-Z ended the text before the end of the file.
  bool ended_at_mark() const { return ended_at_mark_; }
  // The open file, for copying stretches of it without reading them here.
  int descriptor() const { return fd_; }
  // A search that only reads may take a read that returns less than asked
  // for as the end of the file, as it is for a regular file, and save the
  // read that would return nothing. An update never does: a short read
  // followed by an error must not cut a list.
  void end_at_short_read() { end_at_short_read_ = true; }

 protected:
  // The buffer is made at the first open, as large as the directory gives
  // for `buffer_size` (Directory::buffer_size).
  explicit BufferedFile(std::size_t buffer_size);
  ~BufferedFile();

  // Moves the unread bytes [pos_, len_) to the front and reads more behind
  // them, cut at a Ctrl-Z. Returns how many bytes were added; 0 when the
  // buffer is full (source_done_ still false) or when nothing more can
  // come: the end of the file, a Ctrl-Z or a read error (source_done_ set).
  std::size_t read_more();
  char* data() { return buffer_.get(); }

  Directory* dir_ = nullptr;  // of the open file
  int fd_ = -1;
  bool checked_ = false;            // known whether it is a plain file: plain_
  bool plain_ = false;              // a regular file with a single link
  unsigned reads_ = 0;              // reads since the file was opened
  std::unique_ptr<char[]> buffer_;  // not cleared: it is always written before read
  std::size_t capacity_;            // as asked for, until the buffer is made
  std::size_t pos_ = 0;             // next unread byte
  std::size_t len_ = 0;             // end of the buffered bytes
  bool source_done_ = false;        // the file, a Ctrl-Z or an error ended the source
  bool failed_ = false;
  int error_ = 0;
  bool ended_at_mark_ = false;
  bool end_at_short_read_ = false;

 private:
  void opened(Directory& dir, int fd, bool checked);
};

}  // namespace quorimal
