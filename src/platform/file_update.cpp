#include "platform/file_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace quorimal {

namespace {

int error_or_io() { return errno != 0 ? errno : EIO; }

// Whether a record appended to the file `name`, which holds `size` bytes,
// must start with a line end: its last byte is no line feed. A file that
// may be appended to but not read is taken to end in one. Returns 0, or
// the errno of a read that failed.
int needs_line_end(Directory& dir, const std::string& name, std::uint64_t size, bool& needed) {
  needed = false;
  int fd = dir.open_file(name.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  char last = '\n';
  ssize_t n = dir.pread(fd, &last, 1, size - 1);
  int error = n < 0 ? errno : 0;
  dir.close_file(fd);
  needed = n == 1 && last != '\n';
  return error;
}

}  // namespace

int remove_file(Directory& dir, const std::string& name) {
  if (dir.unlink(name.c_str()) || errno == ENOENT) {
    dir.note_removed(name);
    return 0;
  }
  return errno;
}

int replace_file(Directory& dir, const std::string& target,
                 const std::function<bool(TextWriter&)>& write_content) {
  FileStatus old;
  if (!dir.stat_entry(target.c_str(), old)) return errno;
  if (!old.regular) return old.directory ? EISDIR : EINVAL;

  if (int error = remove_file(dir, kWorkFileName); error != 0) {
    dir.note_work_file(false);
    return error;
  }
  TextWriter out;
  if (!out.create_work_file(dir, kWorkFileName, 0600)) {
    int error = errno;
    dir.note_work_file(false);
    return error;
  }
  // The new file keeps the old one's permissions and, where allowed, owner.
  out.copy_permissions(old.mode, old.uid, old.gid);
  out.write_back_early();

  errno = 0;
  bool written = write_content(out) && out.sync();
  int error = written ? 0 : error_or_io();
  if (!out.close() && error == 0) error = error_or_io();
  if (error == 0 && !dir.rename(kWorkFileName, target.c_str())) error = errno;
  if (error != 0) {
    dir.unlink(kWorkFileName);
    dir.note_removed(kWorkFileName);
    dir.note_work_file(false);
    return error;
  }
  dir.note_work_file(true);
  dir.note_removed(kWorkFileName);
  dir.note_made(target);
  dir.sync();
  return 0;
}

bool replace_would_start(Directory& dir, std::uint64_t size) {
  // Room first: it costs no change to the directory.
  if (!dir.has_room_for(size)) return false;
  if (dir.work_file_made()) return true;
  if (remove_file(dir, kWorkFileName) != 0) return false;
  TextWriter out;
  if (!out.create_work_file(dir, kWorkFileName, 0600)) return false;
  out.close();
  dir.unlink(kWorkFileName);
  dir.note_removed(kWorkFileName);
  dir.note_work_file(true);
  return true;
}

int append_record(Directory& dir, const std::string& name, std::string_view record,
                  std::uint64_t* size_after) {
  int fd = dir.open_file(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd < 0) return errno;
  dir.note_made(name);
  // Closes the file on every way out, keeping the errno of the step that
  // failed.
  auto done = [&](int error) {
    dir.close_file(fd);
    return error;
  };
  FileStatus before;
  if (!dir.stat_file(fd, before)) return done(errno);

  std::string text;
  bool line_end = false;
  if (before.size > 0) {
    if (int error = needs_line_end(dir, name, before.size, line_end); error != 0)
      return done(error);
  }
  text.reserve(2 + record.size() +
               static_cast<std::size_t>(std::count(record.begin(), record.end(), '\n')));
  if (line_end) text = "\r\n";
  for (char c : record) {
    if (c == '\n') text += '\r';
    text += c;
  }
  if (dir.write_all(fd, text.data(), text.size()) && dir.sync_file(fd)) {
    if (!dir.close_file(fd)) return error_or_io();
    if (size_after != nullptr) *size_after = before.size + text.size();
    return 0;
  }
  int error = error_or_io();
  if (!dir.truncate_file(fd, before.size)) {
    // Nothing more can be done; a torn record has fewer fields or a number
    // no one was told, so it can never be taken for a whole one.
  }
  return done(error);
}

}  // namespace quorimal
