#include "platform/buffered_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorimal {

namespace {
constexpr char kCtrlZ = 26;
constexpr std::size_t kSmallestBuffer = 2;
}  // namespace

BufferedFile::BufferedFile(std::size_t buffer_size)
    : capacity_(std::max(buffer_size, kSmallestBuffer)) {}

BufferedFile::~BufferedFile() { close(); }

bool BufferedFile::open(Directory& dir, const char* path) {
  close();
  int fd = dir.open_file(path, O_RDONLY);
  if (fd < 0) return false;
  opened(dir, fd, true);
  return true;
}

bool BufferedFile::open_listed(Directory& dir, const char* path) {
  close();
  int fd = dir.open_listed_file(path);
  if (fd < 0) return false;
  opened(dir, fd, false);
  return true;
}

void BufferedFile::opened(Directory& dir, int fd, bool checked) {
  if (!buffer_) {
    capacity_ = std::max(dir.buffer_size(capacity_), kSmallestBuffer);
    buffer_ = dir.take_buffer(capacity_);
  }
  dir_ = &dir;
  fd_ = fd;
  checked_ = plain_ = checked;
  reads_ = 0;
  pos_ = len_ = 0;
  source_done_ = failed_ = ended_at_mark_ = false;
  error_ = 0;
}

bool BufferedFile::plain_file() {
  if (fd_ < 0) return false;
  if (checked_) return plain_;
  FileStatus status;
  return dir_->stat_file(fd_, status) && status.regular && status.links == 1;
}

void BufferedFile::close() {
  if (fd_ < 0) return;
  dir_->close_file(fd_);
  fd_ = -1;
  // Nothing more is read from a closed file, not even what was buffered.
  pos_ = len_ = 0;
  source_done_ = true;
  dir_->give_back_buffer(std::move(buffer_), capacity_);
}

int BufferedFile::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::size_t BufferedFile::read_more() {
  if (source_done_ || fd_ < 0) {
    source_done_ = true;
    return 0;
  }
  if (pos_ > 0) {
    std::memmove(data(), data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  if (len_ == capacity_) return 0;
  // A file opened on the listing's word is asked about before its second
  // read: should it be no plain file after all (a device put in the list's
  // place), a search stops there rather than read it without end.
  if (!checked_ && reads_ > 0) {
    plain_ = plain_file();
    checked_ = true;
    if (!plain_) {
      failed_ = source_done_ = true;
      error_ = EINVAL;
      return 0;
    }
  }
  ++reads_;
  const ssize_t n = dir_->read(fd_, data() + len_, capacity_ - len_);
  if (n <= 0) {
    // A read error ends the text like the end of the file; failed() tells.
    if (n < 0) {
      failed_ = true;
      error_ = errno;
    }
    source_done_ = true;
    return 0;
  }
  std::size_t got = static_cast<std::size_t>(n);
  if (end_at_short_read_ && got < capacity_ - len_) source_done_ = true;
  if (char* z = static_cast<char*>(std::memchr(data() + len_, kCtrlZ, got))) {
    got = static_cast<std::size_t>(z - (data() + len_));
    source_done_ = ended_at_mark_ = true;
  }
  len_ += got;
  return got;
}

}  // namespace quorimal
