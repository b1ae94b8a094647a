#include "confirm/confirmation_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/file_io.h"
#include "common/unique_fd.h"
#include "platform/file_name.h"
#include "platform/file_update.h"
#include "reply/failure_notice.h"

namespace quorimal {

namespace {

const char* open_problem(int error) {
  switch (error) {
    case ELOOP:
      return "a symbolic link";
    case EISDIR:
    case EINVAL:
      return "not a regular file";
    default:
      return std::strerror(error);
  }
}

void report_unusable(const std::string& name, const char* problem) {
  std::fprintf(stderr,
               "Confirmation key file %s unusable: %s. No confirmation numbers are issued or "
               "accepted.\n",
               name.c_str(), problem);
}

void report_not_created(int error) {
  std::fprintf(stderr, "Could not create confirmation key file %s: %s.\n", kConfirmationKeyFile,
               std::strerror(error));
  report_temporary_failure(kConfirmationKeyFile, error);
}

// Reads exactly the key's size from `name`; any other size is refused, so a
// truncated or padded file never yields a weaker or different key.
std::optional<ConfirmationKey> read_key(const std::string& name) {
  UniqueFd fd(open_regular_file(name.c_str(), O_RDONLY));
  if (!fd) {
    report_unusable(name, open_problem(errno));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    report_unusable(name, std::strerror(errno));
    return std::nullopt;
  }
  if (st.st_size != static_cast<off_t>(kConfirmationKeySize)) {
    report_unusable(name, "not 32 bytes long");
    return std::nullopt;
  }
  ConfirmationKey key;
  std::span<unsigned char> bytes = key.mutable_bytes();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      report_unusable(name, n < 0 ? std::strerror(errno) : "not 32 bytes long");
      return std::nullopt;
    }
    done += static_cast<std::size_t>(n);
  }
  return key;
}

bool fill_random(std::span<unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the key file so that it either holds a whole key or does not exist:
// the key is written and forced onto the disk under the work name, then
// linked to the key's name. link() never replaces an existing file, so a
// run that found no key cannot overwrite one another run made meanwhile.
std::optional<ConfirmationKey> create_key(const std::string& name) {
  ConfirmationKey key;
  if (!fill_random(key.mutable_bytes())) {
    report_not_created(errno);
    return std::nullopt;
  }
  if (int error = remove_file(kConfirmationKeyWorkFile); error != 0) {
    report_not_created(error);
    return std::nullopt;
  }
  UniqueFd fd(open_regular_file(kConfirmationKeyWorkFile, O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!fd) {
    report_not_created(errno);
    return std::nullopt;
  }
  const char* data = reinterpret_cast<const char*>(key.bytes().data());
  bool written = ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), data, key.bytes().size()) &&
                 ::fsync(fd.get()) == 0;
  int error = written ? 0 : errno;
  if (!fd.close() && error == 0) error = errno != 0 ? errno : EIO;
  if (error == 0 && ::link(kConfirmationKeyWorkFile, name.c_str()) != 0) error = errno;
  ::unlink(kConfirmationKeyWorkFile);
  if (error == EEXIST) return read_key(name);
  if (error != 0) {
    report_not_created(error);
    return std::nullopt;
  }
  UniqueFd dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return key;
}

}  // namespace

ConfirmationKey::~ConfirmationKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

std::optional<ConfirmationKey> load_confirmation_key(KeyUse use) {
  auto name = resolve_file_name(kConfirmationKeyFile);
  if (!name) return std::nullopt;
  if (name->exists) return read_key(name->name);
  if (use == KeyUse::kRead) return std::nullopt;
  return create_key(name->name);
}

}  // namespace quorimal
