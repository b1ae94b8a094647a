// What the operator must mend when the site, not the mail, keeps the
// gateway from answering: the words a log line adds to the failure, naming
// the user the gateway runs as and what that user must own, reach or run.
// Such a mail waits in the mail server's queue (exit status 75) until the
// fault is mended; it never bounces back to a subscriber.
#pragma once

#include <string>

#include "gateway/gateway_config.h"

namespace quorimal::gateway {

// The login name of the user the gateway runs as, or its number when the
// system names none.
std::string gateway_user();

// What mends a failure (errno `error_number`) to open, make or remove the
// file `name` in the list directory `directory`: who must own or be able
// to write the file or the directory, or what is in its place.
std::string file_hint(int error_number, const std::string& directory, const std::string& name);

// What mends a list directory the gateway cannot enter.
std::string directory_hint(int error_number, const std::string& directory);

// What mends a program (the setting `setting`, at `path`) that cannot be
// started.
std::string program_hint(const char* setting, const std::string& path, const GatewayConfig& config);

// What mends a log file that cannot be opened.
std::string log_hint(int error_number, const std::string& path);

}  // namespace quorimal::gateway
