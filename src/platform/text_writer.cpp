/*
 * Gathers output in one buffer lent by the Directory and hands it to the file when the buffer runs
 * full and on flush(), sync() or close(). Text runs from write() through put_line(), which adds
 * the CR LF; write_through() carries the bytes out and written() counts them for early write-back.
 * A failure sticks in failed_ until the next successful open, and later buffered bytes are dropped
 * rather than written after a gap. The Directory given to an open must outlive the matching
 * close().
 */
#include "platform/text_writer.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace quorimal {

namespace {
// With a capacity of zero, the buffered path of copy_from() would ask for no bytes and take the
// answer for the end of the file.
constexpr std::size_t kSmallestBuffer = 64;
}  // namespace

TextWriter::TextWriter(std::size_t buffer_size)
    : capacity_(std::max(buffer_size, kSmallestBuffer)) {}

// The result is lost here; a caller who needs it calls close() first.
TextWriter::~TextWriter() { close(); }

bool TextWriter::open_with(Directory& dir, const char* path, int flags, unsigned mode, bool noted) {
  // Flushes and closes any earlier file, whose failure is forgotten once this open succeeds.
  close();
  int fd = dir.open_file(path, flags | O_WRONLY, mode);
  if (fd < 0) return false;
  if ((flags & O_CREAT) != 0 && noted) dir.note_made(path);
  if (!buffer_) {
    // The size granted replaces the size asked for, so a later open starts from it.
    capacity_ = std::max(dir.buffer_size(capacity_), kSmallestBuffer);
    buffer_ = dir.take_buffer(capacity_);
  }
  dir_ = &dir;
  fd_ = fd;
  used_ = 0;
  failed_ = write_back_early_ = false;
  offset_ = written_back_ = 0;
  return true;
}

bool TextWriter::open_truncate(Directory& dir, const char* path) {
  return open_with(dir, path, O_CREAT | O_TRUNC, 0666);
}

bool TextWriter::open_append(Directory& dir, const char* path) {
  return open_with(dir, path, O_CREAT | O_APPEND, 0666);
}

bool TextWriter::create_new(Directory& dir, const char* path, unsigned mode) {
  return open_with(dir, path, O_CREAT | O_EXCL, mode);
}

bool TextWriter::create_work_file(Directory& dir, const char* path, unsigned mode) {
  return open_with(dir, path, O_CREAT | O_EXCL, mode, false);
}

void TextWriter::copy_permissions(unsigned mode, unsigned uid, unsigned gid) {
  if (fd_ >= 0) dir_->set_owner(fd_, mode, uid, gid);
}

void TextWriter::write_raw(std::string_view bytes) {
  if (fd_ < 0) return;
  // used_ never exceeds capacity_, so the subtraction cannot wrap. With capacity 64 and 60 used,
  // 10 bytes force a flush and are then buffered; 64 or more go straight out, after the flush so
  // that order holds.
  if (bytes.size() > capacity_ - used_) {
    flush();
    if (bytes.size() >= capacity_) {
      if (!failed_ && !write_through(bytes.data(), bytes.size())) failed_ = true;
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void TextWriter::put_line(std::string_view line) {
  if (fd_ < 0) return;
  // The 2 is for CR LF: with 14 bytes free, a line of 12 fits and one of 13 takes the slower path.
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

// "a\nb" becomes "a\r\nb"; a CR already before the LF stays, giving two.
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
  // n excludes the terminating NUL, so 511 characters fit and 512 need the second pass, with the
  // arguments started afresh.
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

namespace {
// How much is written between two starts of write-back: large enough that
// the device gets long runs, small enough that the final wait is short.
constexpr std::uint64_t kWriteBackStep = 4 * 1024 * 1024;
}  // namespace

bool TextWriter::write_through(const char* data, std::size_t size) {
  if (!dir_->write_all(fd_, data, size)) return false;
  written(size);
  return true;
}

void TextWriter::written(std::uint64_t size) {
  offset_ += size;
  // After two writes of 3 MiB, the second reaches 6 MiB and starts write-back for all six.
  if (!write_back_early_ || offset_ - written_back_ < kWriteBackStep) return;
  // Only a hint: where it fails, sync() still writes everything.
  dir_->write_back(fd_, written_back_, offset_ - written_back_);
  written_back_ = offset_;
}

bool TextWriter::copy_from(int fd, std::uint64_t offset, std::uint64_t length) {
  // Flushing first keeps earlier bytes ahead of the copy and frees the buffer for use below.
  if (fd_ < 0 || !flush()) return false;
  auto fail = [this](int error) {
    failed_ = true;
    errno = error;
    return false;
  };
  std::uint64_t from = offset;
  bool in_kernel = true;
  while (length > 0) {
    std::size_t step = length < kWriteBackStep ? static_cast<std::size_t>(length)
                                               : static_cast<std::size_t>(kWriteBackStep);
    ssize_t n = -1;
    if (in_kernel) {
      // Relies on copy_range to advance `from`; the buffered branch does so itself, so a switch
      // midway resumes at the right place.
      n = dir_->copy_range(fd, from, fd_, step);
      if (n < 0 && errno != EINTR) {
        // Not between these files (another file system, an old kernel):
        // through the buffer instead.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
          return fail(errno);
        in_kernel = false;
        continue;
      }
      if (n > 0) written(static_cast<std::uint64_t>(n));
    } else {
      n = dir_->pread(fd, buffer_.get(), step < capacity_ ? step : capacity_, from);
      if (n > 0 && !write_through(buffer_.get(), static_cast<std::size_t>(n))) return fail(errno);
      if (n > 0) from += static_cast<std::uint64_t>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) return fail(EIO);  // the file is shorter than it was
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

bool TextWriter::flush() {
  if (fd_ < 0) return !failed_;
  if (used_ > 0) {
    if (!failed_ && !write_through(buffer_.get(), used_)) failed_ = true;
    // Emptied even after a failure, so that later writes still find room.
    used_ = 0;
  }
  return !failed_;
}

bool TextWriter::sync() {
  if (!flush()) return false;
  if (!dir_->sync_file(fd_)) failed_ = true;
  return !failed_;
}

bool TextWriter::close() {
  if (fd_ < 0) return !failed_;
  flush();
  if (!dir_->close_file(fd_)) failed_ = true;
  // Cleared even when closing failed, so the descriptor is never closed twice.
  fd_ = -1;
  dir_->give_back_buffer(std::move(buffer_), capacity_);
  return !failed_;
}

}  // namespace quorimal
