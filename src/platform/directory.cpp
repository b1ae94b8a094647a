#include "platform/directory.h"

#include <cerrno>
#include <cstring>

#include "common/ascii.h"

namespace quorimal {

void Directory::load() {
  loaded_ = true;
  picture_.clear();
  std::vector<DirectoryPicture::Entry> listed;
  int error = 0;
  readable_ = list(listed, error);
  // A listing cut short by a read error is no picture of the directory:
  // names are then looked up one by one, as in a directory that cannot be
  // read.
  read_error_ = readable_ ? 0 : error;
  if (readable_) picture_.assign(std::move(listed));
}

std::optional<ResolvedName> Directory::resolve(std::string_view name) {
  if (!usable_file_name(name)) return std::nullopt;
  std::string spelled(name);
  FileStatus found_entry;
  auto lookup = [&](const std::string& spelling) {
    return stat_entry(spelling.c_str(), found_entry);
  };
  // Before the directory has been listed, a name spelled as it stands costs
  // one lookup, so a run that needs no case-blind match never lists it.
  if (!loaded_) {
    if (lookup(spelled)) return ResolvedName{spelled, true, found_entry.regular};
    load();
  }
  if (readable_) {
    std::optional<std::size_t> found = picture_.find(spelled);
    if (found) return ResolvedName{picture_.names()[*found], true, picture_.regular(*found)};
    // A file made since by some other way than this layer is still found
    // under the name it was made with.
    if (lookup(spelled)) {
      picture_.add(spelled, found_entry.regular);
      return ResolvedName{spelled, true, found_entry.regular};
    }
    return ResolvedName{spelled, false, false};
  }

  // A directory that cannot be listed (searchable, not readable): only the
  // exact and the all-capitals spelling can be found.
  if (lookup(spelled)) return ResolvedName{spelled, true, found_entry.regular};
  std::string upper(spelled);
  for (char& c : upper) c = upper_ascii(c);
  if (upper != spelled && lookup(upper)) return ResolvedName{upper, true, found_entry.regular};
  return ResolvedName{spelled, false, false};
}

std::optional<std::vector<std::string>> Directory::entries(int* read_error) {
  if (!loaded_) load();
  if (read_error != nullptr) *read_error = read_error_;
  if (!readable_) return std::nullopt;
  return picture_.names();
}

void Directory::note_made(std::string_view name) {
  if (loaded_ && readable_) picture_.add(name, true);
}

void Directory::note_removed(std::string_view name) {
  if (loaded_ && readable_) picture_.remove(name);
}

void Directory::sync() {
  if (sync_entries() || sync_failure_told_) return;
  // Said once a run, not once an update: the renames reach the disk when
  // the kernel writes the directory back.
  sync_failure_told_ = true;
  std::fprintf(console_.err,
               "Warning: could not sync the list directory: %s; a crash soon after this run may "
               "undo its changes\n",
               std::strerror(errno));
}

std::unique_ptr<char[]> Directory::take_buffer(std::size_t size) {
  for (auto spare = spare_buffers_.begin(); spare != spare_buffers_.end(); ++spare) {
    if (spare->size != size) continue;
    std::unique_ptr<char[]> buffer = std::move(spare->data);
    spare_buffers_.erase(spare);
    return buffer;
  }
  return std::make_unique_for_overwrite<char[]>(size);
}

void Directory::give_back_buffer(std::unique_ptr<char[]> buffer, std::size_t size) {
  // As many as a run has open at once: the request, the reply, the log, a
  // list and the file that replaces it.
  constexpr std::size_t kMostSpares = 6;
  if (buffer && spare_buffers_.size() < kMostSpares)
    spare_buffers_.push_back(SpareBuffer{std::move(buffer), size});
}

}  // namespace quorimal
