// Runs the built quorimal-gateway as a mail server would: one message on
// standard input, the envelope in the environment, a list directory as
// argument. Each test gets a scratch directory with a list directory, a
// config file and a fake sendmail that keeps what it was given.
//
// The gateway refuses to run as root. When the tests run as root, each run
// drops to the unprivileged user kTestUid, as a mail server would run it:
// the scratch directory is handed to that user before every run, and the
// gateway and quorimal are run from copies in a directory that user can
// reach (the build tree may lie in a directory only root may enter).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.h"

namespace gateway_test {

struct GatewayRun {
  int status = -1;     // exit status; 128 + signal when killed
  std::string errors;  // standard error
};

// The user (and group) the gateway runs as when the tests run as root.
inline constexpr unsigned kTestUid = 65534;

// The programs under test, as the gateway's runs can reach them.
const std::string& gateway_binary();
const std::string& quorimal_binary();  // empty when this build has no quorimal

std::optional<std::string> read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content, unsigned mode = 0644);

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the gateway with `message` on standard input. `sender` becomes the
  // SENDER variable when given; `extra_args` come before the list directory.
  GatewayRun run(const std::string& message, std::optional<std::string> sender = "ann@example.org",
                 const std::vector<std::string>& extra_args = {});

  // The fake sendmail ends with this status from now on.
  void set_sendmail_status(int status);
  // A fake quorimal: a shell script run in the list directory.
  void use_fake_quorimal(const std::string& script_body);
  // The real quorimal; false when this build has none.
  bool use_real_quorimal();

  int sendmail_calls() const;
  std::vector<std::string> sendmail_argv() const;
  std::string sent_mail() const;
  // The gateway's log file, which the settings name (root()/gateway.log).
  std::string log_text() const;

  std::string list_path(const std::string& name) const { return list_dir_ + "/" + name; }
  const std::string& root() const { return root_; }
  const std::string& list_dir() const { return list_dir_; }

  // Settings written to the config file before each run.
  std::vector<std::pair<std::string, std::string>> settings_;
  // More "NAME=value" entries for the gateway's environment; one replaces
  // the harness's own entry of that name (RECIPIENT).
  std::vector<std::string> extra_env_;
  // Run the gateway with the tests' own privileges, root included.
  bool keep_privileges_ = false;
  // When not negative, the largest file the gateway and quorimal may write
  // (RLIMIT_FSIZE, with SIGXFSZ ignored): a full disk, as far as they see.
  long long file_size_limit_ = -1;

 private:
  std::unique_ptr<quorimal_test::ScratchDir> scratch_;
  std::string root_;
  std::string list_dir_;
};

// A minimal request mail.
std::string request_mail(const std::string& body, const std::string& extra_headers = "");

}  // namespace gateway_test
