// The gateway's settings as quorimal-admin reads them: the same file and the
// same rules as the gateway, but every mistake is collected rather than the
// first one ending the reading, so that `check` can name them all. The mode
// words are judged as quorimal judges the variable QUORIMAL it is given.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "confirm/confirmation.h"
#include "gateway/gateway_config.h"

namespace quorimal::admin {

// The words of the `mode` setting.
struct ModeWords {
  bool confirm = false;
  bool secure = false;  // implies confirm
  std::time_t lifetime = kSecureNumberLifetime;
  // Words quorimal does not know: it warns and runs without them.
  std::vector<std::string> unknown;
};
ModeWords read_mode_words(std::string_view mode);

struct AdminConfig {
  gateway::GatewayConfig settings;
  std::string path;        // the config file, given or default
  bool file_read = false;  // it was there and was read
  int read_errno = 0;      // why it could not be read
  // Each problem: "FILE: line N: WHAT", or a problem of the whole.
  std::vector<std::string> errors;
};

// Reads the config file `given_path` (must exist) or, when that is empty,
// `default_path` (may be missing: the defaults hold), for the list directory
// `list_directory` (absolute). Every line that fails keeps the setting's
// default.
AdminConfig load_admin_config(const std::string& given_path, const std::string& default_path,
                              const std::string& list_directory);

}  // namespace quorimal::admin
