// The directory POSTS in a list directory, where the posts live that are
// not done with: those held for the owner, and those being handed to the
// members (see held_posts.h and post_outbox.h). It holds a stranger's mail,
// so it is made readable by its owner only (the gateway's user), and
// nothing in it is ever reached through a link: the directory is opened
// without following one, and every file in it is opened, made, renamed and
// removed relative to that open directory, a regular file with one link or
// not at all.
//
// Every change is made under the directory's own lock (an exclusive flock
// on the open directory), which the gateway and quorimal-admin take for as
// long as they work in it; deliveries of requests do not wait for it. A file
// is written whole under a work name, forced onto the disk and renamed into
// place, and the directory forced onto the disk after it, so a crash leaves
// a file complete or not there; a work file a crash left is removed by the
// next writer of that name.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/unique_fd.h"

namespace quorimal::gateway {

inline constexpr const char* kPostsDirectory = "POSTS";

class PostStore;

// A file being written; it takes its name only at commit(), and a writer
// that is dropped before leaves nothing behind.
class NewPostFile {
 public:
  NewPostFile() = default;
  ~NewPostFile();
  NewPostFile(NewPostFile&& other) noexcept;
  NewPostFile& operator=(NewPostFile&&) = delete;
  NewPostFile(const NewPostFile&) = delete;
  NewPostFile& operator=(const NewPostFile&) = delete;

  bool append(std::string_view bytes, Error* error);
  // Writes out what is buffered, forces the file onto the disk, gives it
  // its name and forces the directory onto the disk.
  bool commit(Error* error);

 private:
  friend class PostStore;
  bool flush(Error* error);

  const PostStore* store_ = nullptr;
  std::string name_;
  std::string work_name_;
  UniqueFd fd_;
  std::string buffer_;
};

class PostStore {
 public:
  enum class Open { kLocked, kTimedOut, kError };

  // Opens POSTS in the current directory, making it (mode 0700) when it is
  // missing and `make` is set, and waits up to `wait_seconds` for its lock.
  // A missing directory without `make` is kError with ENOENT.
  Open open(bool make, int wait_seconds, Error* error);

  // A new file that will be called `name` (letters, digits, '-' and '.').
  bool create(const std::string& name, NewPostFile& file, Error* error) const;
  // Writes `content` as the file `name` in one step.
  bool write(const std::string& name, std::string_view content, Error* error) const;
  // The file `name` for reading (or, with `write`, for reading and
  // writing in place): a regular file with one link. Fails with ENOENT when
  // it is not there.
  bool open_file(const std::string& name, UniqueFd& fd, Error* error, bool write = false) const;
  // The whole file `name`, refused (EFBIG) when larger than `limit`.
  bool read(const std::string& name, std::size_t limit, std::string& content, Error* error) const;
  // At most the first `limit` bytes of the file `name`.
  bool read_start(const std::string& name, std::size_t limit, std::string& content,
                  Error* error) const;
  // Removes `name`; one that is not there counts as removed.
  bool remove(const std::string& name, Error* error) const;
  // Forces removals onto the disk.
  void sync() const;

  struct Entry {
    std::string name;
    std::uint64_t size = 0;
    std::time_t changed = 0;  // last modification
  };
  // The regular files of the directory, in byte order of their names.
  bool entries(std::vector<Entry>& entries, Error* error) const;

 private:
  friend class NewPostFile;
  UniqueFd dir_;
};

}  // namespace quorimal::gateway
