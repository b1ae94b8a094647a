// The gateway's path for a stranger's mail, short of running programs:
// parse it, choose whom to answer, apply the loop rules, and make the
// command text and request file quorimal would get, and the log line.
//
// Input: byte 0 chooses the envelope (bit 0: a SENDER is given, taken from
// the first line of the rest; bit 1: that SENDER is the null path); the
// rest is the mail as the mail server pipes it.
//
// Checked beyond crashes, leaks and undefined behaviour: the request file
// holds exactly one header line and a safe sender; the command text ends
// in a line feed, holds no NUL or Ctrl-Z, keeps to its bounds, and every
// line of it is a typed command; the log text is printable ASCII within its
// bound.
#include <sanitizer/common_interface_defs.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/command_words.h"
#include "gateway/command_text.h"
#include "gateway/gateway_log.h"
#include "gateway/incoming_message.h"
#include "gateway/loop_guard.h"
#include "gateway/mail_address.h"
#include "gateway/request_file.h"
#include "gateway/sender.h"
#include "sanitizer_options.h"

using namespace quorimal::gateway;

namespace {

constexpr int kMaxCommands = 25;

// Stops the run where the sanitizers report; libFuzzer keeps the input.
[[noreturn]] void violated(const char* what) {
  __sanitizer_report_error_summary((std::string("property violated: ") + what).c_str());
  std::abort();
}

void check_log_text(const std::string& text, std::size_t limit) {
  if (text.size() > limit) violated("log text over its bound");
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e) violated("unescaped byte in log text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  std::optional<std::string> envelope;
  if ((mode & 1) != 0) {
    const std::size_t end = rest.find('\n');
    envelope = (mode & 2) != 0 ? std::string() : std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }

  IncomingMessage message;
  if (!parse_message(rest, message)) return 0;
  const SenderChoice sender = choose_sender(envelope, message);
  const std::optional<std::string> reason =
      reason_not_to_reply(message, sender, "lists-request@example.org");
  if (reason) check_log_text(escape_for_log(*reason), kLogFieldLimit);
  check_log_text(mail_label(envelope, "lists-request@example.org"), 2 * kLogFieldLimit + 40);

  const CommandText text =
      command_text(normalize_command_text(message.command_text), message.subject);
  const std::string& normalized = text.lines;
  if (normalized.size() > kMaxCommandText + 1) violated("command text too long");
  if (text.skipped < 0) violated("a negative count of skipped lines");
  // Only what a person types as a command reaches quorimal: no prose,
  // signature or footer, and no line quorimal would read in pieces.
  for (std::size_t start = 0; start < normalized.size();) {
    const std::size_t end = normalized.find('\n', start);
    if (end == std::string::npos) break;
    if (!quorimal::is_typed_command(std::string_view(normalized).substr(start, end - start)))
      violated("a line handed on is not a typed command");
    start = end + 1;
  }
  if (!normalized.empty() && normalized.back() != '\n')
    violated("command text without a final line feed");
  if (normalized.find('\0') != std::string::npos || normalized.find('\x1a') != std::string::npos)
    violated("NUL or Ctrl-Z in the command text");

  const LimitedCommands commands = limit_commands(normalized, kMaxCommands);
  if (commands.text.size() > normalized.size() + 1) violated("limited command text grew");
  std::size_t pieces = 0;
  for (std::size_t start = 0; start < commands.text.size();) {
    std::size_t end = commands.text.find('\n', start);
    if (end == std::string::npos) end = commands.text.size();
    pieces += (end - start + quorimal::kMaxCommandLine - 1) / quorimal::kMaxCommandLine;
    start = end + 1;
  }
  if (pieces > kMaxCommands) violated("more command lines than the limit");

  if (!reason && sender.kind == SenderChoice::Kind::kAddress && is_safe_address(sender.address)) {
    const std::string request = request_file_content(sender.address, commands.text);
    const std::size_t header_end = request.find("\n\n");
    if (header_end == std::string::npos || request.find('\n') != header_end)
      violated("request file header is not one line");
  }
  return 0;
}
