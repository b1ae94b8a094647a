#include "gateway/quorimal_run.h"

#include <unistd.h>

#include <cstdlib>

#include "common/contract.h"
#include "gateway/child_process.h"
#include "gateway/request_file.h"

namespace quorimal::gateway {
namespace {

std::string first_error_line(const std::string& output) {
  const std::size_t start = output.find(kErrorPrefix);
  if (start == std::string::npos) return {};
  const std::size_t end = output.find_first_of("\r\n", start);
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::vector<std::string> quorimal_environment(const GatewayConfig& config) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  if (!config.quorimal_mode.empty()) env.push_back("QUORIMAL=" + config.quorimal_mode);
  return env;
}

QuorimalRun classify_quorimal_end(bool exited, int exit_code, int signal, bool reply_exists,
                                  const std::string& error_output) {
  QuorimalRun run;
  const std::string error_line = first_error_line(error_output);
  if (!exited) {
    run.kind = QuorimalRun::Kind::kAbnormal;
    run.detail = "quorimal was killed by signal " + std::to_string(signal);
  } else if (exit_code == kExitNormal) {
    run.kind = reply_exists ? QuorimalRun::Kind::kAnswered : QuorimalRun::Kind::kAbnormal;
    if (!reply_exists) run.detail = "quorimal ended normally but left no FUNCTION.REP";
  } else if (exit_code == kExitFailed && !error_line.empty()) {
    run.kind = QuorimalRun::Kind::kFatal;
    run.detail = "quorimal: " + error_line;
  } else if (exit_code == kExitFailed && !reply_exists) {
    run.kind = QuorimalRun::Kind::kRefused;
    run.detail = "quorimal refused the sender";
  } else {
    // A non-zero status with a reply file and no error line: the final
    // close of the reply file failed, so the reply may be cut short.
    run.kind = QuorimalRun::Kind::kFatal;
    run.detail =
        "quorimal could not complete FUNCTION.REP (exit status " + std::to_string(exit_code) + ")";
  }
  return run;
}

QuorimalRun run_quorimal(const GatewayConfig& config) {
  ProcessSpec spec;
  spec.argv = {config.quorimal_path};
  spec.env = quorimal_environment(config);
  const ProcessResult result = run_process(spec);
  if (!result.started) {
    QuorimalRun run;
    run.kind = QuorimalRun::Kind::kNotStarted;
    run.spawn_error = result.spawn_error;
    return run;
  }
  const bool reply_exists = ::access(kReplyFileName, F_OK) == 0;
  return classify_quorimal_end(result.exited, result.exit_code, result.signal, reply_exists,
                               result.output);
}

}  // namespace quorimal::gateway
