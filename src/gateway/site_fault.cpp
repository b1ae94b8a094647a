/*
 * Turns an error number and a path into advice for whoever runs the site. The functions only look
 * things up and build text; nothing is mended here. Advice on ownership names the account from
 * gateway_user(), and cases without a more exact mend fall back to the check command. Callers pass
 * the error number as a value, since the lookups made here may change errno.
 */
#include "gateway/site_fault.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/temporary_error.h"

namespace quorimal::gateway {
namespace {

// The command that lists every fault of the site with its mend.
std::string check_command(const std::string& directory) {
  return "quorimal-admin " + directory + " check " + gateway_user() + " shows the mend";
}

// lstat does not follow links, so a dangling symbolic link counts as existing. The result is also
// false when the directory cannot be searched, which leads file_hint to blame the directory, as it
// should.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string gateway_user() {
  passwd entry{};
  passwd* found = nullptr;
  // The strings of `entry` lie in this buffer; the return below copies the name before it is
  // freed. An entry too large for it makes the lookup fail, and the numeric id is given instead.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return std::to_string(::geteuid());
}

std::string file_hint(int error_number, const std::string& directory, const std::string& name) {
  if (is_temporary_error(error_number)) return "the mail is tried again later";
  const std::string path = directory + "/" + name;
  // The first group means that something other than a plain file is in the way, such as a symbolic
  // link (ELOOP) or a directory (EISDIR), so changing its owner would not help.
  switch (error_number) {
    case ELOOP:
    case EMLINK:
    case EISDIR:
    case EINVAL:
    case ENXIO:
      return "remove " + path + ": the gateway uses only a regular file of its own there; " +
             check_command(directory);
    case EACCES:
    case EPERM:
    case EROFS:
      // A file that exists is refused for its own permissions, but a missing one must be created,
      // which takes write permission on the directory.
      if (exists(path)) {
        return path + " must belong to " + gateway_user() +
               ", whom the gateway runs as (a run by hand as another user may have left it); " +
               check_command(directory);
      }
      return directory + " must belong to " + gateway_user() +
             ", whom the gateway runs as, and be writable by that user; " +
             check_command(directory);
    default:
      return check_command(directory);
  }
}

std::string directory_hint(int error_number, const std::string& directory) {
  if (error_number == ENOENT || error_number == ENOTDIR) {
    return "make it, owned by " + gateway_user() +
           ", whom the gateway runs as, or mend the list directory in the mail server's alias";
  }
  if (error_number == EACCES || error_number == EPERM) {
    return gateway_user() + ", whom the gateway runs as, must own " + directory +
           " and be able to reach it; " + check_command(directory);
  }
  return check_command(directory);
}

std::string program_hint(const char* setting, const std::string& path,
                         const GatewayConfig& config) {
  const std::string file = config.config_path.empty() ? "the config file" : config.config_path;
  return "install it there, runnable by " + gateway_user() + ", whom the gateway runs as, or set " +
         setting + " = PATH in " + file + " (now " + path + ")";
}

std::string log_hint(int error_number, const std::string& path) {
  if (error_number == EACCES || error_number == EPERM || error_number == ENOENT) {
    // Installing /dev/null makes an empty file with owner and mode set at once. Over an existing
    // log it would wipe the contents, hence chown for that case.
    return "make it, owned by " + gateway_user() + ", whom the gateway runs as: install -o " +
           gateway_user() + " -m 640 /dev/null " + path + " (when it is not there yet), or chown " +
           gateway_user() + " " + path;
  }
  if (is_temporary_error(error_number)) return "the mail is tried again later";
  return "the log must be a regular file of its own: mend " + path + ", or set log to another file";
}

}  // namespace quorimal::gateway
