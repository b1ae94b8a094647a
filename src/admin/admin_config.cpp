#include "admin/admin_config.h"

#include <cerrno>
#include <cstring>

#include "common/file_io.h"

namespace quorimal::admin {

AdminConfig load_admin_config(const std::string& given_path, const std::string& default_path,
                              const std::string& list_directory) {
  AdminConfig config;
  config.path = given_path.empty() ? default_path : given_path;
  std::string all;
  // A config file is a few dozen lines, as the gateway reads it.
  if (!read_file(config.path.c_str(), gateway::kMaxConfigFileSize, all)) {
    config.read_errno = errno;
    if (!given_path.empty() || errno != ENOENT)
      config.errors.push_back("cannot read config file " + config.path + ": " +
                              std::strerror(errno));
  } else if (all.size() > gateway::kMaxConfigFileSize) {
    config.errors.push_back("config file " + config.path + " is larger than the gateway reads");
  } else {
    config.file_read = true;
    config.settings.config_path = config.path;
    // Line by line, so that one mistake does not hide the next.
    std::string_view rest = all;
    for (int number = 1; !rest.empty(); ++number) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      Error error;
      if (gateway::apply_config_text(line, config.settings, &error)) continue;
      // The gateway numbers the lines of the text it is given: here, one.
      std::string what = error.text;
      if (what.rfind("line 1: ", 0) == 0) what.erase(0, 8);
      config.errors.push_back(config.path + ": line " + std::to_string(number) + ": " + what);
    }
  }
  config.settings.list_directory = list_directory;
  if (Error error; !gateway::check_config(config.settings, &error))
    config.errors.push_back(error.text);
  return config;
}

}  // namespace quorimal::admin
