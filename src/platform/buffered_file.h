// The buffer under the program's readers: a regular file read in large
// blocks, with the text-mode end mark applied (a Ctrl-Z ends the file).
// TextReader and the list reader build their own views of the text on it.
#pragma once

#include <cstddef>
#include <memory>

namespace quorimal {

class BufferedFile {
 public:
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // Opens a regular file with a single link for reading; fails for anything
  // else (see open_regular_file).
  bool open(const char* path);
  void close();
  // Gives up the open file without closing it, for a caller that closes it
  // later (see ClosingBatch). -1 when none is open.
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
  explicit BufferedFile(std::size_t buffer_size);
  ~BufferedFile();

  // Moves the unread bytes [pos_, len_) to the front and reads more behind
  // them, cut at a Ctrl-Z. Returns how many bytes were added; 0 when the
  // buffer is full (source_done_ still false) or when nothing more can
  // come: the end of the file, a Ctrl-Z or a read error (source_done_ set).
  std::size_t read_more();
  char* data() { return buffer_.get(); }

  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;  // not cleared: it is always written before read
  std::size_t capacity_;
  std::size_t pos_ = 0;       // next unread byte
  std::size_t len_ = 0;       // end of the buffered bytes
  bool source_done_ = false;  // the file, a Ctrl-Z or an error ended the source
  bool failed_ = false;
  int error_ = 0;
  bool ended_at_mark_ = false;
  bool end_at_short_read_ = false;
};

}  // namespace quorimal
