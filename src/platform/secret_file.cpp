#include "platform/secret_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_io.h"
#include "common/unique_fd.h"
#include "platform/file_update.h"

namespace quorimal {

namespace {

// Reads exactly bytes.size() bytes from `fd`: 0, the errno of a read that
// failed, or EMSGSIZE when the file ends sooner.
int read_whole(int fd, std::span<unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EMSGSIZE;  // cut short since fstat
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int read_exact_file(const std::string& name, std::span<unsigned char> bytes) {
  UniqueFd fd(open_regular_file(name.c_str(), O_RDONLY));
  if (!fd) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (st.st_size != static_cast<off_t>(bytes.size())) return EMSGSIZE;
  return read_whole(fd.get(), bytes);
}

SecretFileRead read_private_file(const std::string& name, std::span<unsigned char> bytes) {
  UniqueFd fd(open_regular_file(name.c_str(), O_RDONLY));
  if (!fd) return {SecretFault::kOpen, errno};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {SecretFault::kRead, errno};
  if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) return {SecretFault::kShared, 0};
  if (st.st_uid != ::geteuid()) {
    struct stat dir {};
    if (::stat(".", &dir) != 0 || st.st_uid != dir.st_uid) return {SecretFault::kForeignOwner, 0};
  }
  if (st.st_size != static_cast<off_t>(bytes.size())) return {SecretFault::kWrongSize, 0};
  const int error = read_whole(fd.get(), bytes);
  if (error == EMSGSIZE) return {SecretFault::kWrongSize, 0};
  if (error != 0) return {SecretFault::kRead, error};
  return {};
}

int random_bytes(std::span<unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int create_file_once(const std::string& name, const char* work_name,
                     std::span<const unsigned char> bytes) {
  if (::unlink(work_name) != 0 && errno != ENOENT) return errno;
  UniqueFd fd(open_regular_file(work_name, O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!fd) return errno;
  const char* data = reinterpret_cast<const char*>(bytes.data());
  bool written = ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), data, bytes.size()) &&
                 ::fsync(fd.get()) == 0;
  int error = written ? 0 : errno;
  if (!fd.close() && error == 0) error = errno != 0 ? errno : EIO;
  if (error == 0 && ::link(work_name, name.c_str()) != 0) error = errno;
  ::unlink(work_name);
  if (error != 0) return error;
  sync_directory();
  return 0;
}

}  // namespace quorimal
