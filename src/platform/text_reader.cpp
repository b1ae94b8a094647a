#include "platform/text_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/regular_file.h"

namespace quorimal {

namespace {
constexpr char kCtrlZ = 26;
}

std::size_t drop_carriage_returns(char* begin, std::size_t length) {
  char* cr = static_cast<char*>(std::memchr(begin, '\r', length));
  if (cr == nullptr) return length;
  char* end = begin + length;
  char* out = cr;
  for (char* in = cr + 1; in < end;) {
    char* next = static_cast<char*>(std::memchr(in, '\r', static_cast<std::size_t>(end - in)));
    char* stop = next ? next : end;
    std::size_t n = static_cast<std::size_t>(stop - in);
    std::memmove(out, in, n);
    out += n;
    in = stop + 1;
  }
  return static_cast<std::size_t>(out - begin);
}

TextReader::TextReader(std::size_t buffer_size)
    : buffer_(std::make_unique_for_overwrite<char[]>(buffer_size < 2 ? 2 : buffer_size)),
      capacity_(buffer_size < 2 ? 2 : buffer_size) {}

TextReader::~TextReader() { close(); }

bool TextReader::open(const char* path) {
  close();
  int fd = open_regular_file(path, O_RDONLY);
  if (fd < 0) return false;
  fd_ = fd;
  pos_ = len_ = 0;
  source_done_ = at_end_ = failed_ = false;
  return true;
}

void TextReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TextReader::discard_rest() {
  pos_ = len_ = 0;
  source_done_ = at_end_ = true;
}

bool TextReader::fill() {
  if (source_done_ || fd_ < 0) {
    source_done_ = true;
    return false;
  }
  if (pos_ > 0) {
    std::memmove(data(), data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  if (len_ == capacity_) return true;
  // Carriage returns are dropped as they arrive, so the buffer holds text only.
  for (;;) {
    ssize_t n;
    do {
      n = ::read(fd_, data() + len_, capacity_ - len_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // A read error ends the text like the end of the file; failed() tells.
      if (n < 0) failed_ = true;
      source_done_ = true;
      return false;
    }
    std::size_t got = static_cast<std::size_t>(n);
    if (char* z = static_cast<char*>(std::memchr(data() + len_, kCtrlZ, got))) {
      got = static_cast<std::size_t>(z - (data() + len_));
      source_done_ = true;
    }
    got = drop_carriage_returns(data() + len_, got);
    len_ += got;
    // A read of CRs alone brought no text: read on, so that a caller that
    // is told more came always finds a character.
    if (got > 0) return true;
    if (source_done_) return false;
  }
}

bool TextReader::read_line(char* buffer, std::size_t size) {
  std::size_t n = 0;
  if (size == 0) return false;
  while (n + 1 < size) {
    if (pos_ == len_ && !fill()) {
      at_end_ = true;
      break;
    }
    char c = data()[pos_++];
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n > 0;
}

bool TextReader::next_chunk(std::string_view& chunk) {
  while (pos_ == len_) {
    if (!fill() && pos_ == len_) {
      at_end_ = true;
      return false;
    }
  }
  chunk = std::string_view(data() + pos_, len_ - pos_);
  pos_ = len_;
  return true;
}

}  // namespace quorimal
