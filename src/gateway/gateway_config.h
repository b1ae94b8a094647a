// The gateway's settings: built-in defaults, overridden by the config file,
// overridden by the command line. None of them is secret; the file is meant
// to be world-readable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace quorimal::gateway {

// Who may post to a list: its members (the envelope sender or the From:
// address is a line of the list), anyone, or nobody without the owner's
// approval.
enum class PostingRule { kMembers, kModerated, kAnyone };

// The largest batch_size: the addresses of one batch stay well within the
// kernel's bound on the arguments of a program.
inline constexpr int kMaxBatchSize = 2000;

struct GatewayConfig {
  // Directory of the lists; quorimal runs there. The one positional argument.
  std::string list_directory;
  // Address in the From: header of every reply. When empty, the address the
  // request was delivered to (the mail server's RECIPIENT) is used.
  std::string reply_from;
  // Envelope sender of replies; empty means the null sender "<>", so that a
  // reply that cannot be delivered is dropped instead of bouncing back here.
  std::string envelope_from;
  std::string quorimal_path = QUORIMAL_DEFAULT_QUORIMAL_PATH;
  std::string sendmail_path = "/usr/sbin/sendmail";
  // How long to wait for another delivery to the same list directory.
  int lock_wait_seconds = 120;
  // Passed to quorimal as the variable QUORIMAL (e.g. "SECURE"); empty:
  // unset. Only words quorimal knows (read_mode_words): a word it would run
  // without is a mistake, not a weaker mode.
  std::string quorimal_mode;
  // The gateway's own log: one line per mail. Empty: syslog (facility mail),
  // or standard error where no syslog socket takes the lines; else an
  // absolute path of a file appended to.
  std::string log_path;
  // The list owner's address (empty: none): one notice for every request
  // mail that changed a list, and one when the bounces of a member's mail
  // remove the member; posts that may not go out are held for the owner
  // (without one, dropped).
  std::string owner;
  // The work one mail may cause: command lines passed on to quorimal, bytes
  // of its reply mailed back, and seconds quorimal may run.
  int max_commands = 25;
  std::size_t max_reply_bytes = 1024 * 1024;
  int time_limit_seconds = 120;
  // Replies to one address in any 24 hours; past it, mail from that address
  // is carried out without a reply, so forged requests cannot flood a
  // victim. 0: no cap.
  int max_replies_per_day = 10;
  // The operator's ban file (absolute path; empty: none): senders it names
  // are dropped unprocessed.
  std::string ban_path;
  // The mail server delivers LOCAL+confirm-NUMBER, LOCAL+subscribe-LIST and
  // LOCAL+unsubscribe-LIST of the request address to the gateway: its
  // confirmation mails then reply to their +confirm- address, and the list
  // headers offer the others. Off, no mail names such an address, which a
  // server not set up for them would refuse. (Mail that reaches the gateway
  // through one is carried out either way.)
  bool address_commands = false;
  // Who may post to a list (quorimal-gateway --post=LIST).
  PostingRule posting = PostingRule::kMembers;
  // Members named in one hand-over of a post to sendmail.
  int batch_size = 500;
  // The address of a list and the envelope sender of its posts; {list}
  // stands for the list's name in lower case. Empty: {list}@DOMAIN and
  // {list}-bounces@DOMAIN, DOMAIN that of `from`.
  std::string list_address;
  std::string bounce_address;
  // Bounces of the posts: a member whose mail failed for good on
  // bounce_days distinct days within bounce_window days gets one probe, and
  // only the probe's own bounce removes the member (bounce_state.h).
  int bounce_days = 3;
  int bounce_window = 30;
  // The config file the settings came from (empty when none was read), so
  // that a message about a setting can say where to change it.
  std::string config_path;
};

// The largest config file read: a few dozen lines are all it ever needs.
inline constexpr std::size_t kMaxConfigFileSize = 64 * 1024;

// Applies the "key = value" lines of a config file to `config`. Blank lines
// and lines whose first non-blank character is '#' are ignored. Keys: from,
// envelope_from, quorimal, sendmail, lock_wait, mode, log, owner, max_commands, max_reply_bytes,
// time_limit, max_replies_per_day, ban, address_commands, posting, batch_size, list_address,
// bounce_address, bounce_days, bounce_window. Every line is applied, past a wrong one too (so
// that the log a later line names still takes the message); false, with the first mistake
// ("line N: WHAT"), when a line is wrong.
bool apply_config_text(std::string_view text, GatewayConfig& config, Error* error);

// The command line, as handed to main (args[0] is the program name):
//   quorimal-gateway [--config=FILE] [--from=ADDR] [--envelope-from=ADDR]
//                    [--quorimal=PATH] [--sendmail=PATH] [--lock-wait=SECONDS]
//                    [--mode=WORDS] [--log=FILE] [--owner=ADDR]
//                    [--max-commands=N] [--max-reply-bytes=N]
//                    [--time-limit=SECONDS] [--max-replies-per-day=N]
//                    [--ban=FILE] [--address-commands=yes|no]
//                    [--bounce-days=N] [--bounce-window=DAYS] [--bounces=LIST] [--] LISTDIR
//   quorimal-gateway [--config=FILE] [--from=ADDR] --list-headers LIST
//   quorimal-gateway --post=LIST [--option=value...] LISTDIR
//   quorimal-gateway --resume [--option=value...] LISTDIR
//   quorimal-gateway --help | --version
struct CommandLine {
  std::string config_path;                                    // empty: the default config file
  std::vector<std::pair<std::string, std::string>> settings;  // --key=value, in order
  std::string list_directory;
  // Print the header lines for the posts of this list instead of answering
  // a mail; no list directory is needed.
  std::string list_headers;
  // Read the delivery reports of the posts of this list (mail to its
  // NAME-bounces address) instead of answering a request.
  std::string bounces;
  bool help = false;     // --help: print the usage
  bool version = false;  // --version: print the version
  // The mail is a post to this list (as given; checked by the post code).
  std::string post;
  // No mail: finish the distributions of earlier posts that stopped partway.
  bool resume = false;
};
// Splits the command line; false, with the mistake, on a usage error.
bool parse_command_line(const std::vector<std::string>& args, CommandLine& command_line,
                        Error* error);

// The usage, as --help prints it, naming the default config file.
std::string usage_text(const std::string& default_config_path);

// Builds the settings: defaults, then the config file (the one named on the
// command line, which must exist, else `default_config_path` if it exists),
// then the settings of the command line. False, with the first mistake
// (naming the file and line, or the option), when any is wrong; `config`
// then holds every setting that was right.
bool load_config(const CommandLine& command_line, const std::string& default_config_path,
                 GatewayConfig& config, Error* error);

// Checks the settings that a file or the command line may have got wrong.
bool check_config(const GatewayConfig& config, Error* error);

}  // namespace quorimal::gateway
