#include "platform/text_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/file_io.h"

namespace quorimal {

TextWriter::TextWriter(std::size_t buffer_size)
    : buffer_(std::make_unique_for_overwrite<char[]>(buffer_size < 64 ? 64 : buffer_size)),
      capacity_(buffer_size < 64 ? 64 : buffer_size) {}

TextWriter::~TextWriter() { close(); }

bool TextWriter::open_with(const char* path, int flags, unsigned mode) {
  close();
  int fd = open_regular_file(path, flags | O_WRONLY, mode);
  if (fd < 0) return false;
  fd_ = fd;
  used_ = 0;
  failed_ = false;
  return true;
}

bool TextWriter::open_truncate(const char* path) {
  return open_with(path, O_CREAT | O_TRUNC, 0666);
}

bool TextWriter::open_append(const char* path) { return open_with(path, O_CREAT | O_APPEND, 0666); }

bool TextWriter::create_new(const char* path, unsigned mode) {
  return open_with(path, O_CREAT | O_EXCL, mode);
}

void TextWriter::copy_permissions(unsigned mode, unsigned uid, unsigned gid) {
  if (fd_ < 0) return;
  ::fchmod(fd_, mode & 07777);
  if (::fchown(fd_, uid, gid) != 0) {
    // Only the superuser may give a file away; the run's own ownership stands.
  }
}

void TextWriter::write_raw(std::string_view bytes) {
  if (fd_ < 0) return;
  if (bytes.size() > capacity_ - used_) {
    flush();
    if (bytes.size() >= capacity_) {
      if (!failed_ && !write_all(fd_, bytes.data(), bytes.size())) failed_ = true;
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void TextWriter::put_line(std::string_view line) {
  if (line.size() + 2 <= capacity_ - used_) {
    std::memcpy(buffer_.get() + used_, line.data(), line.size());
    used_ += line.size();
    buffer_[used_++] = '\r';
    buffer_[used_++] = '\n';
    return;
  }
  write_raw(line);
  write_raw("\r\n");
}

void TextWriter::write(std::string_view text) {
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      write_raw(text);
      return;
    }
    put_line(text.substr(0, lf));
    text.remove_prefix(lf + 1);
  }
}

void TextWriter::printf(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    failed_ = true;
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    write(std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  big.resize(static_cast<std::size_t>(n));
  write(big);
}

bool TextWriter::flush() {
  if (fd_ < 0) return !failed_;
  if (used_ > 0) {
    if (!failed_ && !write_all(fd_, buffer_.get(), used_)) failed_ = true;
    used_ = 0;
  }
  return !failed_;
}

bool TextWriter::sync() {
  if (!flush()) return false;
  if (::fsync(fd_) != 0) failed_ = true;
  return !failed_;
}

bool TextWriter::close() {
  if (fd_ < 0) return !failed_;
  flush();
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

}  // namespace quorimal
