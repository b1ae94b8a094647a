#include "support/memory_directory.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorimal_test {

namespace {

// The mode bits a process with the usual umask (022) gives what it makes.
constexpr unsigned kUmask = 022;

}  // namespace

void MemoryDirectory::put_file(const std::string& name, std::string_view content) {
  auto file = std::make_shared<File>();
  file->data.assign(content);
  entries_[name] = std::move(file);
}

void MemoryDirectory::put_directory(const std::string& name) {
  auto file = std::make_shared<File>();
  file->directory = true;
  file->mode = 0755;
  entries_[name] = std::move(file);
}

std::string MemoryDirectory::content(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() || it->second->directory ? std::string() : it->second->data;
}

std::vector<std::string> MemoryDirectory::names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& [name, file] : entries_) names.push_back(name);
  return names;
}

std::size_t MemoryDirectory::open_count() const {
  return static_cast<std::size_t>(
      std::count_if(open_.begin(), open_.end(), [](const auto& o) { return o != nullptr; }));
}

MemoryDirectory::Open* MemoryDirectory::opened(int fd) {
  const long index = static_cast<long>(fd) - kFirstDescriptor;
  if (index < 0 || index >= static_cast<long>(open_.size()) || !open_[index]) {
    errno = EBADF;
    return nullptr;
  }
  return open_[index].get();
}

int MemoryDirectory::add_open(std::shared_ptr<File> file, bool append) {
  auto free = std::find(open_.begin(), open_.end(), nullptr);
  auto entry = std::make_unique<Open>(Open{std::move(file), 0, append});
  if (free != open_.end()) {
    *free = std::move(entry);
    return kFirstDescriptor + static_cast<int>(free - open_.begin());
  }
  open_.push_back(std::move(entry));
  return kFirstDescriptor + static_cast<int>(open_.size() - 1);
}

quorimal::FileStatus MemoryDirectory::status_of(const File& file) {
  quorimal::FileStatus status;
  status.size = file.data.size();
  status.regular = !file.directory;
  status.directory = file.directory;
  status.mode = file.mode;
  status.links = file.links;
  return status;
}

int MemoryDirectory::open_file(const char* name, int flags, unsigned mode) {
  auto it = entries_.find(std::string_view(name));
  if (it == entries_.end()) {
    if ((flags & O_CREAT) == 0) {
      errno = ENOENT;
      return -1;
    }
    auto file = std::make_shared<File>();
    file->mode = mode & ~kUmask & 07777;
    it = entries_.emplace(name, std::move(file)).first;
  } else {
    File& file = *it->second;
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
      errno = EEXIST;
      return -1;
    }
    if (file.directory) {
      errno = EISDIR;
      return -1;
    }
    if (file.links > 1) {
      errno = EMLINK;
      return -1;
    }
    if ((flags & O_TRUNC) != 0) file.data.clear();
  }
  return add_open(it->second, (flags & O_APPEND) != 0);
}

int MemoryDirectory::open_listed_file(const char* name) {
  auto it = entries_.find(std::string_view(name));
  if (it == entries_.end()) {
    errno = ENOENT;
    return -1;
  }
  return add_open(it->second, false);
}

ssize_t MemoryDirectory::read(int fd, void* data, std::size_t size) {
  Open* o = opened(fd);
  if (o == nullptr) return -1;
  ssize_t n = pread(fd, data, size, o->offset);
  if (n > 0) o->offset += static_cast<std::uint64_t>(n);
  return n;
}

ssize_t MemoryDirectory::pread(int fd, void* data, std::size_t size, std::uint64_t offset) {
  Open* o = opened(fd);
  if (o == nullptr) return -1;
  if (o->file->directory) {
    errno = EISDIR;
    return -1;
  }
  const std::string& bytes = o->file->data;
  if (offset >= bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
  std::memcpy(data, bytes.data() + offset, n);
  return static_cast<ssize_t>(n);
}

bool MemoryDirectory::write_all(int fd, const char* data, std::size_t size) {
  Open* o = opened(fd);
  if (o == nullptr) return false;
  std::string& bytes = o->file->data;
  if (o->append) o->offset = bytes.size();
  if (bytes.size() < o->offset + size) bytes.resize(o->offset + size);
  std::memcpy(bytes.data() + o->offset, data, size);
  o->offset += size;
  return true;
}

bool MemoryDirectory::stat_file(int fd, quorimal::FileStatus& status) {
  Open* o = opened(fd);
  if (o == nullptr) return false;
  status = status_of(*o->file);
  return true;
}

bool MemoryDirectory::sync_file(int fd) { return opened(fd) != nullptr; }

bool MemoryDirectory::truncate_file(int fd, std::uint64_t size) {
  Open* o = opened(fd);
  if (o == nullptr) return false;
  o->file->data.resize(size);
  return true;
}

void MemoryDirectory::set_owner(int fd, unsigned mode, unsigned, unsigned) {
  if (Open* o = opened(fd)) o->file->mode = mode & 07777;
}

ssize_t MemoryDirectory::copy_range(int from, std::uint64_t& offset, int to, std::size_t size) {
  Open* source = opened(from);
  if (source == nullptr || opened(to) == nullptr) return -1;
  const std::string& bytes = source->file->data;
  if (offset >= bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
  // The source may be the target's own file; the bytes are copied first.
  const std::string piece = bytes.substr(offset, n);
  if (!write_all(to, piece.data(), n)) return -1;
  offset += n;
  return static_cast<ssize_t>(n);
}

bool MemoryDirectory::close_file(int fd) {
  if (opened(fd) == nullptr) return false;
  open_[static_cast<std::size_t>(fd - kFirstDescriptor)].reset();
  return true;
}

void MemoryDirectory::close_files(int first, int last) {
  for (int fd = first; fd <= last; ++fd)
    if (opened(fd) != nullptr) close_file(fd);
}

bool MemoryDirectory::stat_entry(const char* name, quorimal::FileStatus& status) {
  auto it = entries_.find(std::string_view(name));
  if (it == entries_.end()) {
    errno = ENOENT;
    return false;
  }
  status = status_of(*it->second);
  return true;
}

bool MemoryDirectory::list(std::vector<quorimal::DirectoryPicture::Entry>& entries,
                           int& read_error) {
  read_error = 0;
  entries.reserve(entries_.size());
  for (const auto& [name, file] : entries_) entries.push_back({name, !file->directory});
  return true;
}

bool MemoryDirectory::unlink(const char* name) {
  auto it = entries_.find(std::string_view(name));
  if (it == entries_.end()) {
    errno = ENOENT;
    return false;
  }
  if (it->second->directory) {
    errno = EISDIR;
    return false;
  }
  --it->second->links;
  entries_.erase(it);
  return true;
}

bool MemoryDirectory::rename(const char* from, const char* to) {
  auto source = entries_.find(std::string_view(from));
  if (source == entries_.end()) {
    errno = ENOENT;
    return false;
  }
  if (std::strcmp(from, to) == 0) return true;
  auto target = entries_.find(std::string_view(to));
  if (target != entries_.end()) {
    if (target->second == source->second) return true;  // two links of one file
    if (target->second->directory != source->second->directory) {
      errno = target->second->directory ? EISDIR : ENOTDIR;
      return false;
    }
    --target->second->links;
    target->second = source->second;
  } else {
    entries_.emplace(to, source->second);
  }
  entries_.erase(source);
  return true;
}

bool MemoryDirectory::link(const char* from, const char* to) {
  auto source = entries_.find(std::string_view(from));
  if (source == entries_.end()) {
    errno = ENOENT;
    return false;
  }
  if (source->second->directory) {
    errno = EPERM;
    return false;
  }
  if (entries_.count(std::string_view(to)) != 0) {
    errno = EEXIST;
    return false;
  }
  ++source->second->links;
  entries_.emplace(to, source->second);
  return true;
}

}  // namespace quorimal_test
