/*
 * Writes, reads, lists and removes files relative to one directory descriptor, dir_, which open()
 * sets once it holds the lock. The other methods use that descriptor, so open() must have returned
 * kLocked before them. New content goes through create(), append() and commit(): it is buffered,
 * written to a work file and renamed once it is on the disk; write() does all three in one call.
 * read() and read_start() get their descriptor from open_file() and so share its checks. A
 * NewPostFile keeps a pointer to its store, which must stay in place until the writer is gone.
 */
#include "gateway/post_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/file_io.h"

namespace quorimal::gateway {
namespace {

constexpr std::size_t kWriteBuffer = 256 * 1024;

// The accepted characters leave out '/', and the first may not be '.', so a name can't lead out of
// the directory or be "." or "..": "0123456789abcdef.sent" passes, "../x" fails on its first
// character. The limit of 200 leaves room for the ".new" that create() adds within the 255 bytes a
// file name usually may have.
bool usable_name(std::string_view name) {
  return !name.empty() && name.size() <= 200 && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '-' || c == '.';
         });
}

std::string in_store(const std::string& name) { return std::string(kPostsDirectory) + "/" + name; }

bool name_error(Error* error, const std::string& name) {
  return set_error(error, EINVAL,
                   "no file of " + std::string(kPostsDirectory) + " is called \"" + name + "\"");
}

}  // namespace

// An open fd_ means that commit() did not get as far as closing the file, so the work file is
// removed. After a commit, or in a default-made object, fd_ is empty and nothing is touched.
NewPostFile::~NewPostFile() {
  if (fd_ && store_ != nullptr) ::unlinkat(store_->dir_.get(), work_name_.c_str(), 0);
}

// The source loses its store_ pointer, so its destructor can't unlink the work file that the new
// object goes on writing.
NewPostFile::NewPostFile(NewPostFile&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)),
      name_(std::move(other.name_)),
      work_name_(std::move(other.work_name_)),
      fd_(std::move(other.fd_)),
      buffer_(std::move(other.buffer_)) {}

bool NewPostFile::flush(Error* error) {
  if (!write_all(fd_.get(), buffer_.data(), buffer_.size()))
    return set_error(error, errno,
                     "cannot write " + in_store(work_name_) + ": " + std::strerror(errno));
  buffer_.clear();
  return true;
}

// Small pieces gather in buffer_, so that a long list of short lines does not cost a system call
// for each. With 200 KiB buffered, a piece of 100 KiB would make 300, over the 256 KiB bound: the
// 200 are written first and the 100 start the buffer anew.
bool NewPostFile::append(std::string_view bytes, Error* error) {
  if (!fd_) return set_error(error, EBADF, "no file is being written");
  if (buffer_.size() + bytes.size() > kWriteBuffer && !flush(error)) return false;
  // A piece this large skips the buffer. Order is kept, because the buffer is empty here: any byte
  // in it would have taken the sum above over the bound and caused a flush.
  if (bytes.size() >= kWriteBuffer) {
    if (!write_all(fd_.get(), bytes.data(), bytes.size()))
      return set_error(error, errno,
                       "cannot write " + in_store(work_name_) + ": " + std::strerror(errno));
    return true;
  }
  buffer_.append(bytes);
  return true;
}

bool NewPostFile::commit(Error* error) {
  if (!fd_) return set_error(error, EBADF, "no file is being written");
  const std::string what = in_store(name_);
  if (!flush(error)) return false;
  // The content must be on the disk before the rename. The other way round, a crash could leave
  // the final name on a file that is empty or cut short. A close can report a write error too, so
  // its result counts.
  if (::fsync(fd_.get()) != 0 || !fd_.close())
    return set_error(error, errno, "cannot write " + what + ": " + std::strerror(errno));
  const int dir = store_->dir_.get();
  if (::renameat(dir, work_name_.c_str(), dir, name_.c_str()) != 0) {
    // The descriptor is closed by now, so the destructor no longer removes the work file; it is
    // done here. errno is saved first because unlinkat can change it.
    const int number = errno;
    ::unlinkat(dir, work_name_.c_str(), 0);
    return set_error(error, number, "cannot rename to " + what + ": " + std::strerror(number));
  }
  // Some file systems can't sync a directory and answer EINVAL, which is accepted. On another
  // error the caller gets false although the file already has its final name.
  if (::fsync(dir) != 0 && errno != EINVAL)
    return set_error(error, errno,
                     "cannot sync " + std::string(kPostsDirectory) + ": " + std::strerror(errno));
  return true;
}

// dir_ is set only on success; on the other returns the local descriptor closes itself and dir_
// stays as it was. The lock belongs to the open directory and lasts until that descriptor is
// closed. A second open() while this store holds the lock would wait for its own lock and time
// out.
PostStore::Open PostStore::open(bool make, int wait_seconds, Error* error) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd dir(::open(kPostsDirectory, flags));
  if (!dir && errno == ENOENT && make) {
    // EEXIST means another process made the directory since the first try. The second open uses
    // the same flags, so a link put there meanwhile is still refused.
    if (::mkdir(kPostsDirectory, 0700) != 0 && errno != EEXIST) {
      set_error(error, errno,
                "cannot make the directory " + std::string(kPostsDirectory) + ": " +
                    std::strerror(errno));
      return Open::kError;
    }
    dir.reset(::open(kPostsDirectory, flags));
  }
  if (!dir) {
    const int number = errno;
    // O_NOFOLLOW with O_DIRECTORY refuses a link with ELOOP or ENOTDIR.
    const char* why = number == ELOOP || number == ENOTDIR ? "it is not a directory (a link?)"
                                                           : std::strerror(number);
    set_error(error, number, "cannot open " + std::string(kPostsDirectory) + ": " + why);
    return Open::kError;
  }
  // Poll rather than block, as the gateway's own lock does: the wait has a
  // deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  for (;;) {
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      set_error(error, errno,
                "cannot lock " + std::string(kPostsDirectory) + ": " + std::strerror(errno));
      return Open::kError;
    }
    // The deadline is looked at after a try, so a wait_seconds of 0 still gives one attempt at the
    // lock. The steady clock keeps a change of the system time from stretching or cutting the
    // wait.
    if (std::chrono::steady_clock::now() >= deadline) {
      set_error(error, EAGAIN,
                std::string(kPostsDirectory) + " busy: no lock within " +
                    std::to_string(wait_seconds) + " seconds");
      return Open::kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  dir_ = std::move(dir);
  return Open::kLocked;
}

bool PostStore::create(const std::string& name, NewPostFile& file, Error* error) const {
  if (!usable_name(name)) return name_error(error, name);
  const std::string work_name = name + ".new";
  // Under the lock, a work file of this name is one a crash left.
  if (::unlinkat(dir_.get(), work_name.c_str(), 0) != 0 && errno != ENOENT)
    return set_error(error, errno,
                     "cannot remove " + in_store(work_name) + ": " + std::strerror(errno));
  // O_EXCL makes this call fail rather than open something that already has the name, so the
  // writer starts with a new, empty file.
  UniqueFd fd(::openat(dir_.get(), work_name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd)
    return set_error(error, errno,
                     "cannot make " + in_store(work_name) + ": " + std::strerror(errno));
  // The fields are set only once the file exists, so a failed create() leaves `file` as it was.
  // They replace the old ones without removing an earlier work file, so `file` should not be in
  // the middle of writing another.
  file.store_ = this;
  file.name_ = name;
  file.work_name_ = work_name;
  file.fd_ = std::move(fd);
  file.buffer_.clear();
  file.buffer_.reserve(kWriteBuffer);
  return true;
}

bool PostStore::write(const std::string& name, std::string_view content, Error* error) const {
  NewPostFile file;
  // If a step fails, the later ones are skipped and the destructor of the local `file` clears up.
  return create(name, file, error) && file.append(content, error) && file.commit(error);
}

bool PostStore::open_file(const std::string& name, UniqueFd& fd, Error* error, bool write) const {
  if (!usable_name(name)) return name_error(error, name);
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer. Neither mode creates or
  // truncates, so a caller that writes in place finds the old bytes.
  UniqueFd opened(::openat(dir_.get(), name.c_str(),
                           (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!opened) {
    const int number = errno;
    return set_error(error, number,
                     "cannot open " + in_store(name) + ": " +
                         (number == ELOOP ? "it is a symbolic link" : std::strerror(number)));
  }
  // The checks look at the opened descriptor, not at the name again, so they hold for the very
  // file the caller gets. `fd` is set only after they pass.
  struct stat st {};
  if (::fstat(opened.get(), &st) != 0)
    return set_error(error, errno, "cannot open " + in_store(name) + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    return set_error(error, EINVAL, "cannot open " + in_store(name) + ": not a regular file");
  if (st.st_nlink > 1)
    return set_error(error, EMLINK,
                     "cannot open " + in_store(name) + ": it has more than one link");
  fd = std::move(opened);
  return true;
}

bool PostStore::read(const std::string& name, std::size_t limit, std::string& content,
                     Error* error) const {
  UniqueFd fd;
  if (!open_file(name, fd, error)) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return set_error(error, errno, "cannot read " + in_store(name) + ": " + std::strerror(errno));
  // Checked before the reserve below, so an oversized file costs no memory.
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return set_error(
        error, EFBIG,
        "cannot read " + in_store(name) + ": larger than " + std::to_string(limit) + " bytes");
  // The whole-file read of both programs, with one byte past the bound to
  // tell a file that grew since.
  content.clear();
  content.reserve(static_cast<std::size_t>(st.st_size));
  if (!read_to_end(fd.get(), limit, content))
    return set_error(error, errno, "cannot read " + in_store(name) + ": " + std::strerror(errno));
  if (content.size() > limit)
    return set_error(
        error, EFBIG,
        "cannot read " + in_store(name) + ": larger than " + std::to_string(limit) + " bytes");
  return true;
}

bool PostStore::read_start(const std::string& name, std::size_t limit, std::string& content,
                           Error* error) const {
  UniqueFd fd;
  if (!open_file(name, fd, error)) return false;
  content.clear();
  // Without this return, limit - 1 would wrap round to the largest size_t and the whole file would
  // be read. A limit of 4096 passes 4095 on and gives at most 4096 bytes.
  if (limit == 0) return true;
  // At most `limit` bytes: read_to_end takes one past its bound.
  if (!read_to_end(fd.get(), limit - 1, content)) {
    content.clear();
    return set_error(error, errno, "cannot read " + in_store(name) + ": " + std::strerror(errno));
  }
  return true;
}

bool PostStore::remove(const std::string& name, Error* error) const {
  if (!usable_name(name)) return name_error(error, name);
  if (::unlinkat(dir_.get(), name.c_str(), 0) != 0 && errno != ENOENT)
    return set_error(error, errno, "cannot remove " + in_store(name) + ": " + std::strerror(errno));
  return true;
}

// remove() does not sync, so a caller can remove several files and force them out with one call
// here.
void PostStore::sync() const {
  if (::fsync(dir_.get()) != 0) {
    // A removal that does not reach the disk comes back after a crash,
    // and is made again then.
  }
}

bool PostStore::entries(std::vector<Entry>& entries, Error* error) const {
  entries.clear();
  // A fresh open of "." has its own read position. A dup of dir_ would share one, and a second
  // listing would start where the first ended.
  const int copy = ::openat(dir_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0)
    return set_error(error, errno,
                     "cannot list " + std::string(kPostsDirectory) + ": " + std::strerror(errno));
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    // fdopendir takes over the descriptor only when it succeeds; here it still has to be closed by
    // hand, and later closedir does it.
    const int number = errno;
    ::close(copy);
    return set_error(error, number,
                     "cannot list " + std::string(kPostsDirectory) + ": " + std::strerror(number));
  }
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call, since a failed fstatat on a skipped file would otherwise make a
  // complete listing look failed.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (!usable_name(name) || ::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      errno = 0;
      continue;
    }
    entries.push_back({name, static_cast<std::uint64_t>(st.st_size), st.st_mtime});
    errno = 0;
  }
  const int number = errno;
  ::closedir(listing);
  if (number != 0)
    return set_error(error, number,
                     "cannot list " + std::string(kPostsDirectory) + ": " + std::strerror(number));
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

}  // namespace quorimal::gateway
