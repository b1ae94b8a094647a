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

  // Opens a regular file for reading; fails for anything else.
  bool open(const char* path);
  void close();
  // True when a read failed for another reason than the end of the file.
  bool failed() const { return failed_; }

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
};

}  // namespace quorimal
