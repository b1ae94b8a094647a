/*
 * Carries out file operations on three vectors: a name leads through entries_ to a place in
 * files_, and a descriptor leads through open_ to such a place. Calls by name begin with a binary
 * search, so entries_ must stay sorted; calls by descriptor begin with opened(), which turns away
 * numbers not in use. Failures come back as -1 or false with errno set, so that a caller can treat
 * them like those of a system call.
 */
#include "support/memory_directory.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quorimal_test {

namespace {

// The mode bits a process with the usual umask (022) gives what it makes.
constexpr unsigned kUmask = 022;

// Room made at a file's first growth: a file written in pieces of a buffer
// (a list, a reply, the log of a run) grows in a step or two, not in a dozen.
constexpr std::size_t kFirstRoom = 4096;

}  // namespace

MemoryDirectory::MemoryDirectory(quorimal::Console console, std::time_t now)
    : Directory(console), now_(now) {
  // A run makes a few dozen files and entries at most: room for them up
  // front, so that a fuzz input does not pay for the vectors' growth.
  files_.reserve(32);
  entries_.reserve(16);
  open_.reserve(8);
}

// The search is right only while entries_ is sorted by name. For a missing name it gives the place
// of the first larger one, which is where add_entry inserts.
MemoryDirectory::Entries::const_iterator MemoryDirectory::position(std::string_view name) const {
  return std::lower_bound(entries_.begin(), entries_.end(), name,
                          [](const Entry& e, std::string_view key) { return e.name < key; });
}

MemoryDirectory::Entries::const_iterator MemoryDirectory::find(std::string_view name) const {
  auto at = position(name);
  return at != entries_.end() && at->name == name ? at : entries_.end();
}

MemoryDirectory::Entries::iterator MemoryDirectory::find(std::string_view name) {
  // std::as_const picks the const overload; without it this function would call itself without
  // end. The distance from the start then turns the const iterator into a mutable one.
  auto at = std::as_const(*this).find(name);
  return entries_.begin() + (at - entries_.cbegin());
}

void MemoryDirectory::add_entry(std::string_view name, std::size_t file) {
  entries_.insert(position(name), Entry{std::string(name), file});
}

std::size_t MemoryDirectory::new_file(File file) {
  // Growth may move the files, so a File reference must not be kept across this call. The returned
  // index stays good because nothing is erased from files_.
  files_.push_back(std::move(file));
  return files_.size() - 1;
}

void MemoryDirectory::put_file(const std::string& name, std::string_view content) {
  File file;
  file.data.assign(content);
  // An existing entry is pointed at a new file instead of having its bytes overwritten, so a
  // descriptor opened earlier goes on reading the old content.
  const std::size_t index = new_file(std::move(file));
  if (auto at = find(name); at != entries_.end())
    at->file = index;
  else
    add_entry(name, index);
}

void MemoryDirectory::put_directory(const std::string& name) {
  File file;
  file.directory = true;
  file.mode = 0755;
  const std::size_t index = new_file(std::move(file));
  if (auto at = find(name); at != entries_.end())
    at->file = index;
  else
    add_entry(name, index);
}

std::string MemoryDirectory::content(const std::string& name) const {
  auto at = find(name);
  if (at == entries_.end() || files_[at->file].directory) return std::string();
  return files_[at->file].data;
}

std::vector<std::string> MemoryDirectory::names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const Entry& entry : entries_) names.push_back(entry.name);
  return names;
}

std::size_t MemoryDirectory::open_count() const {
  return static_cast<std::size_t>(
      std::count_if(open_.begin(), open_.end(), [](const Open& o) { return o.in_use; }));
}

MemoryDirectory::Open* MemoryDirectory::opened(int fd) {
  // Descriptor 5 gives index 2; 0 to 2 and negative numbers give a negative index and end in
  // EBADF.
  const long index = static_cast<long>(fd) - kFirstDescriptor;
  if (index < 0 || index >= static_cast<long>(open_.size()) || !open_[index].in_use) {
    errno = EBADF;
    return nullptr;
  }
  return &open_[index];
}

int MemoryDirectory::add_open(std::size_t file, bool append) {
  // A closed slot is reused before the vector grows: with 3, 4 and 5 open, closing 4 makes the
  // next open return 4. Growth can move open_, so a pointer from opened() must not be kept across
  // this call.
  auto free = std::find_if(open_.begin(), open_.end(), [](const Open& o) { return !o.in_use; });
  if (free == open_.end()) free = open_.insert(free, Open{});
  *free = Open{file, 0, append, true};
  return kFirstDescriptor + static_cast<int>(free - open_.begin());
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
  auto at = find(name);
  if (at == entries_.end()) {
    if ((flags & O_CREAT) == 0) {
      errno = ENOENT;
      return -1;
    }
    File file;
    // A requested mode of 0666 becomes 0644. Opening a file that exists leaves its mode alone.
    file.mode = mode & ~kUmask & 07777;
    const std::size_t index = new_file(std::move(file));
    add_entry(name, index);
    return add_open(index, (flags & O_APPEND) != 0);
  }
  File& file = files_[at->file];
  // Tested before the kind of entry and its links, so an exclusive create reports EEXIST even for
  // a directory.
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
  // Comes after the refusals above, so that a failed open leaves the content whole.
  if ((flags & O_TRUNC) != 0) file.data.clear();
  return add_open(at->file, (flags & O_APPEND) != 0);
}

// Unlike open_file, this accepts directories and files with several links. A directory gets a
// descriptor, and EISDIR comes only when it is read.
int MemoryDirectory::open_listed_file(const char* name) {
  auto at = find(name);
  if (at == entries_.end()) {
    errno = ENOENT;
    return -1;
  }
  return add_open(at->file, false);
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
  const File& file = files_[o->file];
  if (file.directory) {
    errno = EISDIR;
    return -1;
  }
  const std::string& bytes = file.data;
  // A read at or past the end is end of file, not an error, and this test keeps the subtraction
  // below from wrapping. A 600-byte file read at offset 512 with room for 512 gives the last 88
  // bytes.
  if (offset >= bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
  std::memcpy(data, bytes.data() + offset, n);
  return static_cast<ssize_t>(n);
}

bool MemoryDirectory::write_all(int fd, const char* data, std::size_t size) {
  Open* o = opened(fd);
  if (o == nullptr) return false;
  std::string& bytes = files_[o->file].data;
  // The end is looked up at each write, so bytes added through another descriptor are not
  // overwritten.
  if (o->append) o->offset = bytes.size();
  const std::size_t end = o->offset + size;
  // A write inside the file keeps what follows it, and an offset beyond the end leaves a gap of
  // zero bytes. With a capacity of 4096 and an end of 4100, room for 8192 is requested.
  if (bytes.size() < end) {
    if (bytes.capacity() < end) bytes.reserve(std::max({end, 2 * bytes.capacity(), kFirstRoom}));
    bytes.resize(end);
  }
  std::memcpy(bytes.data() + o->offset, data, size);
  o->offset += size;
  return true;
}

bool MemoryDirectory::stat_file(int fd, quorimal::FileStatus& status) {
  Open* o = opened(fd);
  if (o == nullptr) return false;
  status = status_of(files_[o->file]);
  return true;
}

bool MemoryDirectory::sync_file(int fd) { return opened(fd) != nullptr; }

bool MemoryDirectory::truncate_file(int fd, std::uint64_t size) {
  Open* o = opened(fd);
  if (o == nullptr) return false;
  files_[o->file].data.resize(size);
  return true;
}

void MemoryDirectory::set_owner(int fd, unsigned mode, unsigned, unsigned) {
  if (Open* o = opened(fd)) files_[o->file].mode = mode & 07777;
}

// Reads at the caller's offset and leaves the source descriptor's own position alone, unless both
// descriptors are the same; the target is written where write_all would write.
ssize_t MemoryDirectory::copy_range(int from, std::uint64_t& offset, int to, std::size_t size) {
  Open* source = opened(from);
  if (source == nullptr || opened(to) == nullptr) return -1;
  const std::string& bytes = files_[source->file].data;
  if (offset >= bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
  // The source may be the target's own file; the bytes are copied first.
  const std::string piece = bytes.substr(offset, n);
  if (!write_all(to, piece.data(), n)) return -1;
  offset += n;
  return static_cast<ssize_t>(n);
}

bool MemoryDirectory::close_file(int fd) {
  Open* o = opened(fd);
  if (o == nullptr) return false;
  o->in_use = false;
  return true;
}

void MemoryDirectory::close_files(int first, int last) {
  for (int fd = first; fd <= last; ++fd)
    if (opened(fd) != nullptr) close_file(fd);
}

bool MemoryDirectory::stat_entry(const char* name, quorimal::FileStatus& status) {
  auto at = find(name);
  if (at == entries_.end()) {
    errno = ENOENT;
    return false;
  }
  status = status_of(files_[at->file]);
  return true;
}

bool MemoryDirectory::list(std::vector<quorimal::DirectoryPicture::Entry>& entries,
                           int& read_error) {
  read_error = 0;
  entries.reserve(entries_.size());
  for (const Entry& entry : entries_)
    entries.push_back({entry.name, !files_[entry.file].directory});
  return true;
}

bool MemoryDirectory::unlink(const char* name) {
  auto at = find(name);
  if (at == entries_.end()) {
    errno = ENOENT;
    return false;
  }
  if (files_[at->file].directory) {
    errno = EISDIR;
    return false;
  }
  // Only the count and the name go; a descriptor still open on the file can go on using its
  // content.
  --files_[at->file].links;
  entries_.erase(at);
  return true;
}

bool MemoryDirectory::rename(const char* from, const char* to) {
  auto source = find(from);
  if (source == entries_.end()) {
    errno = ENOENT;
    return false;
  }
  if (std::strcmp(from, to) == 0) return true;
  const std::size_t file = source->file;
  auto target = find(to);
  if (target != entries_.end()) {
    if (target->file == file) return true;  // two links of one file
    if (files_[target->file].directory != files_[file].directory) {
      errno = files_[target->file].directory ? EISDIR : ENOTDIR;
      return false;
    }
    // The entry `to` keeps its place and changes only its file, so the order of entries_ holds.
    --files_[target->file].links;
    target->file = file;
  } else {
    add_entry(to, file);
  }
  // Looked up again because add_entry may have moved the entries and left `source` invalid.
  entries_.erase(find(from));
  return true;
}

bool MemoryDirectory::link(const char* from, const char* to) {
  auto source = find(from);
  if (source == entries_.end()) {
    errno = ENOENT;
    return false;
  }
  if (files_[source->file].directory) {
    errno = EPERM;
    return false;
  }
  if (find(to) != entries_.end()) {
    errno = EEXIST;
    return false;
  }
  // Copied before add_entry, which can invalidate `source`. With a second link, open_file refuses
  // the file under either name.
  const std::size_t file = source->file;
  ++files_[file].links;
  add_entry(to, file);
  return true;
}

}  // namespace quorimal_test
