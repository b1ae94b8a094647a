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

// The first line that begins with the prefix of a temporary failure.
std::string temporary_failure_line(std::string_view output) {
  for (const std::string& line : quorimal_messages(output, std::string_view::npos)) {
    if (line.rfind(kTemporaryFailurePrefix, 0) == 0) return line;
  }
  return {};
}

}  // namespace

std::vector<std::string> quorimal_environment(const GatewayConfig& config) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  if (!config.quorimal_mode.empty()) env.push_back("QUORIMAL=" + config.quorimal_mode);
  return env;
}

std::vector<std::string> quorimal_messages(std::string_view error_output, std::size_t max_lines) {
  std::vector<std::string> lines;
  while (!error_output.empty() && lines.size() < max_lines) {
    const std::size_t end = error_output.find_first_of("\r\n");
    const std::string_view line = error_output.substr(0, end);
    error_output =
        end == std::string_view::npos ? std::string_view{} : error_output.substr(end + 1);
    if (!line.empty() && line != kStartBanner) lines.emplace_back(line);
  }
  return lines;
}

QuorimalRun classify_quorimal_end(bool exited, int exit_code, int signal, bool reply_exists,
                                  const std::string& error_output) {
  QuorimalRun run;
  run.messages = quorimal_messages(error_output);
  const std::string error_line = first_error_line(error_output);
  // A command that failed for a passing cause (a full disk) must not be
  // answered as failed for good: whatever else happened, try again later.
  if (std::string temporary = temporary_failure_line(error_output); !temporary.empty()) {
    run.kind = QuorimalRun::Kind::kTemporary;
    run.detail = "quorimal: " + temporary;
    return run;
  }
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
  spec.time_limit_seconds = config.time_limit_seconds;
  const ProcessResult result = run_process(spec);
  if (!result.started) {
    QuorimalRun run;
    run.kind = QuorimalRun::Kind::kNotStarted;
    run.spawn_error = result.spawn_error;
    return run;
  }
  const bool reply_exists = ::access(kReplyFileName, F_OK) == 0;
  QuorimalRun run = classify_quorimal_end(result.exited, result.exit_code, result.signal,
                                          reply_exists, result.output);
  if (result.timed_out && run.kind != QuorimalRun::Kind::kTemporary) {
    // Its updates are crash-safe, so a stopped run leaves every list whole;
    // the reply file holds the answers to the commands it got through.
    run.kind = QuorimalRun::Kind::kTimedOut;
    run.detail = "quorimal stopped after its time limit of " +
                 std::to_string(config.time_limit_seconds) + " s";
  }
  return run;
}

}  // namespace quorimal::gateway
