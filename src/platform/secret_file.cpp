/*
 * Reads files of a known size whole into the caller's buffer, and creates such files without
 * replacing one. Both readers open the file, compare the size of the open descriptor with the
 * buffer and then loop in read_whole; the private reader checks mode and owner before it reads a
 * byte. Creation fills a work file, which gets its final name by link() only after it is synced
 * and closed.
 */
#include "platform/secret_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>

namespace quorimal {

namespace {

// A file of `dir` open for the life of this object.
class OpenFile {
 public:
  OpenFile(Directory& dir, const char* name, int flags, unsigned mode = 0)
      : dir_(dir), fd_(dir.open_file(name, flags, mode)) {}
  ~OpenFile() { close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Closes the file; false, with errno set, when the close failed.
  bool close() {
    if (fd_ < 0) return true;
    // Forgotten before the close, so that the destructor does not close the same number again,
    // even when this close fails.
    const int fd = fd_;
    fd_ = -1;
    return dir_.close_file(fd);
  }

 private:
  Directory& dir_;
  int fd_;
};

// Reads exactly bytes.size() bytes from `fd`: 0, the errno of a read that
// failed, or EMSGSIZE when the file ends sooner.
int read_whole(Directory& dir, int fd, std::span<unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = dir.read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) return errno;
    if (n == 0) return EMSGSIZE;  // cut short since fstat
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int read_exact_file(Directory& dir, const std::string& name, std::span<unsigned char> bytes) {
  OpenFile file(dir, name.c_str(), O_RDONLY);
  if (!file) return errno;
  FileStatus status;
  if (!dir.stat_file(file.get(), status)) return errno;
  if (status.size != bytes.size()) return EMSGSIZE;
  return read_whole(dir, file.get(), bytes);
}

SecretFileRead read_private_file(Directory& dir, const std::string& name,
                                 std::span<unsigned char> bytes) {
  OpenFile file(dir, name.c_str(), O_RDONLY);
  if (!file) return {SecretFault::kOpen, errno};
  FileStatus status;
  if (!dir.stat_file(file.get(), status)) return {SecretFault::kRead, errno};
  // The mask is 0066: mode 0640 leaves 0040 and is refused, 0600 leaves 0 and passes.
  if ((status.mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0)
    return {SecretFault::kShared, 0};
  if (!dir.owned_here(status.uid)) return {SecretFault::kForeignOwner, 0};
  if (status.size != bytes.size()) return {SecretFault::kWrongSize, 0};
  const int error = read_whole(dir, file.get(), bytes);
  // The file shrank after the size check; that counts as a wrong size, not as an I/O error.
  if (error == EMSGSIZE) return {SecretFault::kWrongSize, 0};
  if (error != 0) return {SecretFault::kRead, error};
  return {};
}

int random_bytes(std::span<unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // May deliver fewer bytes than asked for, so the loop goes on from `done`.
    ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int create_file_once(Directory& dir, const std::string& name, const char* work_name,
                     std::span<const unsigned char> bytes) {
  if (!dir.unlink(work_name) && errno != ENOENT) return errno;
  OpenFile file(dir, work_name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return errno;
  const char* data = reinterpret_cast<const char*>(bytes.data());
  // Sets the mode whatever the umask took away at creation; ~0u leaves owner and group alone.
  dir.set_owner(file.get(), 0600, ~0u, ~0u);
  bool written = dir.write_all(file.get(), data, bytes.size()) && dir.sync_file(file.get());
  int error = written ? 0 : errno;
  // The first error wins: a failed close counts only when writing and syncing went well.
  if (!file.close() && error == 0) error = errno != 0 ? errno : EIO;
  if (error == 0 && !dir.link(work_name, name.c_str())) error = errno;
  // Removed on success as well, or `name` would keep a second hard link, which the readers refuse
  // with EMLINK. `error` was saved before, as this call may change errno.
  dir.unlink(work_name);
  if (error != 0) return error;
  dir.note_made(name);
  dir.sync();
  return 0;
}

}  // namespace quorimal
