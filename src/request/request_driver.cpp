#include "request/request_driver.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "commands/command_reader.h"
#include "commands/command_table.h"
#include "commands/run_state.h"
#include "common/contract.h"
#include "common/mode_words.h"
#include "platform/environment.h"
#include "platform/file_update.h"
#include "reply/failure_notice.h"
#include "reply/text_replies.h"
#include "request/request_headers.h"

namespace quorimal {

namespace {

constexpr const char* kIntroFile = "QUORIMAL.TXT";

// Ends a run that has nothing left to answer. The caller returns the status
// from run_request; leaving the run closes every stream, so a reply file
// already opened keeps what was written to it.
int fatal_error(const Console& console, const char* message, const RunOptions& options) {
  std::fprintf(console.err, "%s%s\n", std::string(kErrorPrefix).c_str(), message);
  std::fputs(
      "QUORIMAL is meant to be run as a function request under FLIV.\n"
      "Please see the QUORIMAL documentation for proper usage.\n\n\n"
      "(Pausing 2 seconds)\n",
      console.err);
  std::fflush(console.err);
  if (options.pause_on_fatal) std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  return kExitFailed;
}

// The request file could not be read to its end: the mail is tried again
// later. Commands already carried out did what they said; carried out again,
// they find their work done.
int request_unreadable(RunState& run, const std::string& reply_name) {
  report_failure_to_retry(run.dir.console().err, kRequestFileName, run.request.error());
  run.reply.close();
  run.request.close();
  remove_file(run.dir, reply_name);
  std::fflush(run.dir.console().out);
  return kExitFailed;
}

}  // namespace

EnvironmentOptions read_environment_options(std::FILE* err) {
  EnvironmentOptions options;
  const char* value = find_environment("QUORIMAL");
  if (value == nullptr) return options;
  const ModeWords words = read_mode_words(value);
  options.confirmation_mode = words.confirm;
  options.secure_mode = words.secure;
  if (words.lifetime) options.number_lifetime = *words.lifetime;
  for (const std::string& word : words.unknown)
    std::fprintf(err, "Unknown QUORIMAL option in environment: %s\n", word.c_str());
  return options;
}

int run_request(Directory& dir, int argc, const char* const* argv, const RunOptions& options) {
  const Console& console = dir.console();
  std::fprintf(console.err, "%s\n", kStartBanner);
  auto fatal = [&](const char* message) { return fatal_error(console, message, options); };

  // Held until the directory goes. A run without it changes nothing, not
  // even the reply or the log: it asks to be tried again, when the other
  // runs, or the operator, have made the lock available.
  const char* lock_failed_on = "";
  if (int error = dir.lock(lock_failed_on); error != 0) {
    report_failure_to_retry(console.err, std::string("lock ") + lock_failed_on, error);
    return kExitFailed;
  }

  RunState run(dir);
  auto request_name = dir.resolve(kRequestFileName);
  if (!request_name || !request_name->exists || !run.request.open(dir, request_name->name.c_str()))
    return fatal("FUNCTION.REQ not available for input.");

  auto reply_name = dir.resolve(kReplyFileName);
  if (!reply_name || !run.reply.open_truncate(dir, reply_name->name.c_str()))
    return fatal("FUNCTION.REP not available for output.");

  const EnvironmentOptions environment = read_environment_options(console.err);
  run.confirmation_mode = environment.confirmation_mode;
  run.secure_mode = environment.secure_mode;
  run.number_lifetime = environment.number_lifetime;
  run.set_sender(read_request_headers(run.request));
  // A request that could not be read is no request: whatever was read of it
  // is not what was sent.
  if (run.request.failed()) return request_unreadable(run, reply_name->name);
  if (run.sender.empty()) return fatal("Apparently-From: line missing from FUNCTION.REQ file");

  std::fprintf(console.out, "Function request for: %s\n", run.sender.c_str());

  // Another mailing-list processor would answer our answer, and so on for
  // ever: such requests get no reply at all.
  if (run.sender.find("quorimal") != std::string::npos ||
      run.sender.find("QUORIMAL") != std::string::npos) {
    run.reply.close();
    run.request.close();
    remove_file(dir, reply_name->name);
    std::fputs("We are NOT Going to reply to other QUORIMAL devices!", console.err);
    std::fflush(console.out);
    return kExitFailed;
  }

  if (!show_text_file(dir, run.reply, kIntroFile)) {
    run.reply.printf(
        "Thank you for using FLIV's quorimal processor. Your commands are being quoted\n"
        "below, followed by the processor's responses.  For this process, we are using\n"
        "your email address of \"%s\".\n\n",
        run.sender.c_str());
  } else {
    run.reply.printf("\nFor this process, we are using\nyour email address of \"%s\".\n\n",
                     run.sender.c_str());
  }

  int arguments = argc - 1;
  if (arguments == 1) {
    return fatal("Not enough parameters or invalid command line option.");
  } else if (arguments >= 2) {
    CommandCode code = classify_command(argv[1]);
    const char* word = code == CommandCode::CMD_SUB   ? "SUB"
                       : code == CommandCode::CMD_UNS ? "UNS"
                                                      : nullptr;
    if (word == nullptr) return fatal("Invalid command line option (rtfm).");
    for (int i = 2; i < argc; ++i) execute_command(run, CommandLine{word, argv[i], argv[i]});
  } else {
    process_commands(run);
    if (run.request.failed()) return request_unreadable(run, reply_name->name);
  }

  run.request.close();
  bool written = run.reply.close();
  std::fflush(console.out);
  return written ? kExitNormal : kExitFailed;
}

}  // namespace quorimal
