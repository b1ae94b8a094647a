#include "lists/new_list.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_update.h"
#include "platform/text_writer.h"

namespace quorimal {

bool create_list(Directory& dir, std::string_view list_name, unsigned mode, unsigned uid,
                 unsigned gid, Error* error) {
  const std::string name = std::string(list_name) + ".ML";
  auto failed = [&](int number) {
    return set_error(error, number, "cannot create " + name + ": " + std::strerror(number));
  };
  auto resolved = dir.resolve(name);
  if (!resolved) return failed(EINVAL);
  // fans.ml would serve as FANS's file already.
  if (resolved->exists) return failed(EEXIST);
  TextWriter file;
  errno = 0;
  if (!file.create_new(dir, name.c_str(), mode)) return failed(errno != 0 ? errno : EIO);
  // The process's umask must not make the list narrower than its siblings.
  file.copy_permissions(mode, uid, gid);
  if (!file.sync() || !file.close()) {
    const int number = errno != 0 ? errno : EIO;
    remove_file(dir, name);
    return failed(number);
  }
  dir.sync();
  return true;
}

}  // namespace quorimal
