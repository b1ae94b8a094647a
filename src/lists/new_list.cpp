#include "lists/new_list.h"

#include <cerrno>
#include <string>

#include "platform/file_name.h"
#include "platform/file_update.h"
#include "platform/text_writer.h"

namespace quorimal {

int create_list(std::string_view list_name, unsigned mode, unsigned uid, unsigned gid) {
  const std::string name = std::string(list_name) + ".ML";
  auto resolved = resolve_file_name(name);
  if (!resolved) return EINVAL;
  // fans.ml would serve as FANS's file already.
  if (resolved->exists) return EEXIST;
  TextWriter file;
  errno = 0;
  if (!file.create_new(name.c_str(), mode)) return errno != 0 ? errno : EIO;
  // The process's umask must not make the list narrower than its siblings.
  file.copy_permissions(mode, uid, gid);
  if (!file.sync() || !file.close()) {
    const int error = errno != 0 ? errno : EIO;
    remove_file(name);
    return error;
  }
  sync_directory();
  return 0;
}

}  // namespace quorimal
