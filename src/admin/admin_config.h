// The gateway's settings as quorimal-admin reads them: the same file and the
// same rules as the gateway (the mode words among them: only those quorimal
// knows, common/mode_words.h), but every mistake is collected rather than
// the first one ending the reading, so that `check` can name them all.
#pragma once

#include <string>
#include <vector>

#include "gateway/gateway_config.h"

namespace quorimal::admin {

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
