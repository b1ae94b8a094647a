#include "platform/text_reader.h"

#include <algorithm>
#include <cstring>

namespace quorimal {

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

TextReader::TextReader(std::size_t buffer_size) : BufferedFile(buffer_size) {}

bool TextReader::open(Directory& dir, const char* path) {
  at_end_ = false;
  return BufferedFile::open(dir, path);
}

void TextReader::discard_rest() {
  pos_ = len_ = 0;
  source_done_ = at_end_ = true;
}

bool TextReader::fill() {
  // Carriage returns are dropped as they arrive, so the buffer holds text only.
  for (;;) {
    std::size_t got = read_more();
    if (got == 0) return !source_done_;  // full, or nothing more to come
    char* added = data() + len_ - got;
    std::size_t kept = drop_carriage_returns(added, got);
    len_ -= got - kept;
    // A read of CRs alone brought no text: read on, so that a caller that
    // is told more came always finds a character.
    if (kept > 0) return true;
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
    // A line is found with memchr and copied whole, not byte by byte: most
    // of the time of a search over a long list goes here.
    const char* start = data() + pos_;
    const std::size_t room = std::min(len_ - pos_, size - 1 - n);
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', room));
    const std::size_t taken = lf != nullptr ? static_cast<std::size_t>(lf - start) + 1 : room;
    std::memcpy(buffer + n, start, taken);
    n += taken;
    pos_ += taken;
    if (lf != nullptr) break;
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
