/*
 * Turns config text and command-line arguments into a GatewayConfig. The command line is handled
 * in two steps: parse_command_line splits it and keeps the settings as unchecked text pairs, then
 * load_config applies the config file, lays those pairs over it and ends with check_config. File
 * lines and options both go through set_setting, so a key obeys the same rules wherever it is
 * written. A mistake does not stop the later settings from being applied, but its message is the
 * one kept. Rules that compare two settings wait for check_config, when the final values are
 * known.
 */
#include "gateway/gateway_config.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/file_io.h"
#include "common/mode_words.h"
#include "gateway/address_command.h"
#include "gateway/bounce_state.h"
#include "gateway/list_addresses.h"
#include "gateway/list_name.h"
#include "gateway/mail_address.h"
#include "gateway/reply_quota.h"

namespace quorimal::gateway {
namespace {

// Returns a view into the caller's buffer, so the result lives no longer than the text behind it.
// A string of nothing but blanks comes back empty.
std::string_view trim(std::string_view s) {
  // The carriage return counts as blank so that a file with CRLF line ends, split at the line
  // feed, leaves no stray byte at the end of a value.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A mistake in a setting: false, with the words.
bool mistake(Error* error, std::string text) { return set_error(error, 0, std::move(text)); }

// A whole number from `low` to `high`, or an error naming the setting.
template <typename Number>
bool parse_number(std::string_view key, std::string_view value, Number low, Number high,
                  const char* unit, Number& out, Error* error) {
  // Parsed into a local first, so a refused value leaves the setting as it was.
  Number number{};
  // from_chars skips no blanks and takes no plus sign, and it reports overflow through ec instead
  // of wrapping. It stops at the first character that does not fit: "10s" yields 10 with end at
  // the 's', which is why end is compared with the end of the value below. An empty value fails as
  // an invalid number.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc{} || end != value.data() + value.size() || number < low || number > high) {
    return mistake(error, std::string(key) + " must be a number of " + unit + " from " +
                              std::to_string(low) + " to " + std::to_string(high) + ", not \"" +
                              std::string(value) + "\"");
  }
  out = number;
  return true;
}

// An address setting must be a plain address, or empty where emptiness has
// a meaning (the recipient, the null sender, no notices).
bool set_address(std::string_view key, std::string_view value, const char* if_empty,
                 std::string& out, Error* error) {
  // An empty value passes and is stored, so --owner= on the command line clears an owner that the
  // config file had set.
  if (!value.empty() && !is_safe_address(value)) {
    return mistake(error, std::string(key) + " = \"" + std::string(value) +
                              "\" is not a plain address local@domain; write a whole address "
                              "there, or leave " +
                              std::string(key) + " unset to " + if_empty);
  }
  out = value;
  return true;
}

// An address form holds {list} once, and is a plain address with a list's
// name in its place.
bool set_address_form(std::string_view key, std::string_view value, std::string& out,
                      Error* error) {
  // Empty is accepted here as well and brings back the form derived from the domain of from.
  if (!value.empty() && !is_address_form(value)) {
    return mistake(error, std::string(key) + " = \"" + std::string(value) +
                              "\" is not an address with {list} for the list's name, as "
                              "{list}@example.org; leave it unset for {list}" +
                              (key == "bounce_address" ? "-bounces" : "") +
                              "@ and the domain of from");
  }
  // A probe goes out from the bounce address with +probe-TOKEN after its
  // local part, and the mail server routes it back on that delimiter: a
  // delimiter already in the form would hide the token.
  if (key == "bounce_address" &&
      value.substr(0, value.rfind('@')).find(kAddressCommandDelimiter) != std::string_view::npos) {
    return mistake(error, std::string(key) + " = \"" + std::string(value) + "\" holds '" +
                              kAddressCommandDelimiter +
                              "', which the bounce mode's probe addresses add: write the "
                              "address without it");
  }
  out = value;
  return true;
}

// Looks at the text alone and never at the file system. A NUL byte is refused because a C call
// would take the path to end there and open a different file.
bool is_absolute_path(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

// Every word must be one quorimal knows: it would warn about any other and
// run without it, and a misspelt SECURE would run with no protection.
bool set_mode(std::string_view value, std::string& out, Error* error) {
  // The words are read just to be checked; what gets stored is the value as written. One unknown
  // word refuses the whole value, so "SECURE EXPIRE=0" does not leave SECURE behind, and the
  // message names the first unknown word.
  const ModeWords words = read_mode_words(value);
  if (!words.unknown.empty()) {
    return mistake(error, "mode word \"" + words.unknown.front() +
                              "\" is not one quorimal knows (" + std::string(kKnownModeWords) +
                              ")");
  }
  out = value;
  return true;
}

// Finds the key by exact, case-sensitive comparison and writes its field once the value has
// passed. Keys of several words have a spelling with underscores and one with dashes, while
// messages use the underscores. Setting a key twice is no mistake: the later value replaces the
// earlier one. A new key also belongs in is_setting_name and in usage_text.
bool set_setting(std::string_view key, std::string_view value, GatewayConfig& config,
                 Error* error) {
  if (key == "from") {
    return set_address("from", value, "reply from the address each request was sent to",
                       config.reply_from, error);
  }
  if (key == "envelope_from" || key == "envelope-from") {
    return set_address("envelope_from", value, "send replies with the null sender <>",
                       config.envelope_from, error);
  }
  if (key == "owner") {
    return set_address("owner", value, "hold no posts and send no owner notices", config.owner,
                       error);
  }
  if (key == "quorimal") {
    // The two program paths are stored unchecked; check_config looks at them after the command
    // line has had its turn. A relative path in the file therefore does no harm when an option
    // replaces it.
    config.quorimal_path = value;
  } else if (key == "sendmail") {
    config.sendmail_path = value;
  } else if (key == "lock_wait" || key == "lock-wait") {
    // Both bounds are part of the range, so 0 is a valid wait here, whereas time_limit starts at
    // 1.
    return parse_number("lock_wait", value, 0, 86400, "seconds", config.lock_wait_seconds, error);
  } else if (key == "mode") {
    return set_mode(value, config.quorimal_mode, error);
  } else if (key == "log") {
    if (!value.empty() && !is_absolute_path(value)) {
      return mistake(error, "log must be an absolute path, or empty for syslog, not \"" +
                                std::string(value) + "\"");
    }
    config.log_path = value;
  } else if (key == "max_commands" || key == "max-commands") {
    return parse_number("max_commands", value, 1, 10000, "command lines", config.max_commands,
                        error);
  } else if (key == "max_reply_bytes" || key == "max-reply-bytes") {
    // The type is spelled out because the bounds are int literals and the field is a size_t: left
    // to deduce Number from both, the compiler would find a conflict. The upper bound, 67108864,
    // still fits an int.
    return parse_number<std::size_t>("max_reply_bytes", value, 1024, 64 * 1024 * 1024, "bytes",
                                     config.max_reply_bytes, error);
  } else if (key == "time_limit" || key == "time-limit") {
    return parse_number("time_limit", value, 1, 86400, "seconds", config.time_limit_seconds, error);
  } else if (key == "max_replies_per_day" || key == "max-replies-per-day") {
    return parse_number("max_replies_per_day", value, 0, kMaxRepliesPerDay, "replies",
                        config.max_replies_per_day, error);
  } else if (key == "address_commands" || key == "address-commands") {
    // After this test the value is one of two words, so the comparison below can treat whatever is
    // not "yes" as "no".
    if (value != "yes" && value != "no") {
      return mistake(error,
                     "address_commands must be yes or no, not \"" + std::string(value) + "\"");
    }
    config.address_commands = value == "yes";
  } else if (key == "bounce_days" || key == "bounce-days") {
    // Only the setting's own range is checked here. Its relation to bounce_window has to wait,
    // since the lines come in any order: "bounce_window = 2" followed by "bounce_days = 1" is a
    // valid pair, though after the first line the default of 3 days still exceeds the window.
    return parse_number("bounce_days", value, 1, kMaxBounceDays, "days", config.bounce_days, error);
  } else if (key == "bounce_window" || key == "bounce-window") {
    return parse_number("bounce_window", value, 1, kMaxBounceWindow, "days", config.bounce_window,
                        error);
  } else if (key == "posting") {
    if (value == "members") {
      config.posting = PostingRule::kMembers;
    } else if (value == "moderated") {
      config.posting = PostingRule::kModerated;
    } else if (value == "anyone") {
      config.posting = PostingRule::kAnyone;
    } else {
      return mistake(error, "posting must be members, moderated or anyone, not \"" +
                                std::string(value) + "\"");
    }
  } else if (key == "batch_size" || key == "batch-size") {
    return parse_number("batch_size", value, 1, kMaxBatchSize, "recipients", config.batch_size,
                        error);
  } else if (key == "list_address" || key == "list-address") {
    return set_address_form("list_address", value, config.list_address, error);
  } else if (key == "bounce_address" || key == "bounce-address") {
    return set_address_form("bounce_address", value, config.bounce_address, error);
  } else if (key == "ban") {
    if (!value.empty() && !is_absolute_path(value)) {
      return mistake(error, "ban must be an absolute path, or empty for none, not \"" +
                                std::string(value) + "\"");
    }
    config.ban_path = value;
  } else {
    return mistake(error, "unknown setting \"" + std::string(key) + "\"");
  }
  return true;
}

// Lets parse_command_line refuse an unknown option before any file is read. The names must match
// those in set_setting, both spellings included: one missing here could be set in the file but not
// as an option, and one found only here would fail later, in load_config.
bool is_setting_name(std::string_view key) {
  for (const std::string_view name : {"from",
                                      "envelope_from",
                                      "envelope-from",
                                      "owner",
                                      "quorimal",
                                      "sendmail",
                                      "lock_wait",
                                      "lock-wait",
                                      "mode",
                                      "log",
                                      "max_commands",
                                      "max-commands",
                                      "max_reply_bytes",
                                      "max-reply-bytes",
                                      "time_limit",
                                      "time-limit",
                                      "max_replies_per_day",
                                      "max-replies-per-day",
                                      "ban",
                                      "address_commands",
                                      "address-commands",
                                      "bounce_days",
                                      "bounce-days",
                                      "bounce_window",
                                      "bounce-window",
                                      "posting",
                                      "batch_size",
                                      "batch-size",
                                      "list_address",
                                      "list-address",
                                      "bounce_address",
                                      "bounce-address"}) {
    if (key == name) return true;
  }
  return false;
}

// The caller says through must_exist whether the user named this file. A default file that is
// absent counts as success and leaves config untouched.
bool read_config_file(const std::string& path, bool must_exist, GatewayConfig& config,
                      Error* error) {
  std::string text;
  if (!read_file(path.c_str(), kMaxConfigFileSize, text)) {
    // Absence is the one failure forgiven. A default file that exists but cannot be read is still
    // an error, as running on without its settings would go unnoticed.
    if (!must_exist && errno == ENOENT) return true;
    return set_error(error, errno, "cannot read config file " + path + ": " + std::strerror(errno));
  }
  // Text of exactly 65536 bytes passes. Anything longer is refused before a single line is
  // applied.
  if (text.size() > kMaxConfigFileSize) {
    return mistake(error, "config file " + path + " is larger than " +
                              std::to_string(kMaxConfigFileSize / 1024) + " KiB");
  }
  // Recorded before the lines are applied, so the path is known even when one of them is wrong. It
  // stays as it was when the default file does not exist.
  config.config_path = path;
  Error wrong;
  if (!apply_config_text(text, config, &wrong)) {
    return set_error(error, wrong.number, path + ": " + wrong.text);
  }
  return true;
}

}  // namespace

// Cuts one line after another off the front of the view and hands each key and value to
// set_setting.
bool apply_config_text(std::string_view text, GatewayConfig& config, Error* error) {
  bool right = true;
  // Only the first mistake is told; the rest of the lines still count.
  const auto wrong = [&](int line_number, const std::string& what) {
    // The flag is tested before it is cleared: the first call writes the message and later ones
    // find right already false.
    if (right) mistake(error, "line " + std::to_string(line_number) + ": " + what);
    right = false;
  };
  int line_number = 0;
  while (!text.empty()) {
    // A last line without a line feed gives npos: substr then takes all that is left, and the text
    // becomes empty, which ends the loop. A line feed at the very end adds no extra line.
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Counted before blank and comment lines are skipped, so the number in a message is the one an
    // editor shows.
    ++line_number;

    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    // The first '=' divides the line and later ones belong to the value: "mode = secure EXPIRE=3"
    // gives the key "mode" and the value "secure EXPIRE=3". A '#' after the value is not a comment
    // but part of it.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      wrong(line_number, "expected \"key = value\"");
      continue;
    }
    Error setting;
    if (!set_setting(trim(line.substr(0, equals)), trim(line.substr(equals + 1)), config,
                     &setting)) {
      wrong(line_number, setting.text);
    }
  }
  return right;
}

// The names of the settings are written out by hand in this text and do not follow set_setting by
// themselves.
std::string usage_text(const std::string& default_config_path) {
  return "usage: quorimal-gateway [--config=FILE] [--SETTING=VALUE...] [--] LISTDIR\n"
         "       quorimal-gateway [--config=FILE] [--SETTING=VALUE...] --post=LIST [--] "
         "LISTDIR\n"
         "       quorimal-gateway [--config=FILE] [--SETTING=VALUE...] --bounces=LIST [--] "
         "LISTDIR\n"
         "       quorimal-gateway [--config=FILE] [--SETTING=VALUE...] --resume [--] LISTDIR\n"
         "       quorimal-gateway [--config=FILE] [--from=ADDRESS] --list-headers LIST\n"
         "       quorimal-gateway --help | --version\n"
         "Answers the request mail on standard input for the lists in LISTDIR; with\n"
         "--post=LIST takes it as a post to LIST for its members, with --bounces=LIST\n"
         "as a delivery report for the posts of LIST; the mail server runs it once for\n"
         "every mail. --resume (from cron) hands over the rest of the posts whose\n"
         "distribution stopped partway. The settings come from FILE, by default\n"
         "  " +
         default_config_path +
         "\n"
         "and from the command line: from, envelope_from, owner, quorimal, sendmail,\n"
         "lock_wait, mode, log, max_commands, max_reply_bytes, time_limit,\n"
         "max_replies_per_day, ban, address_commands, posting, batch_size,\n"
         "list_address, bounce_address, bounce_days, bounce_window.\n"
         "See quorimal-gateway(8).\n";
}

// Tests the shape of the arguments and the list names of --post and --bounces, but no setting's
// value; load_config does that. After a failure command_line may be partly filled.
bool parse_command_line(const std::vector<std::string>& args, CommandLine& command_line,
                        Error* error) {
  // Clears what an earlier call left, so one object can be used again without old modes or
  // settings mixing in.
  command_line = CommandLine{};
  std::vector<std::string> positional;
  bool options_done = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The first "--" is swallowed and switches the option branches off. After it, everything is
    // positional, a second "--" included.
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "--help" || arg == "--version")) {
      (arg == "--help" ? command_line.help : command_line.version) = true;
    } else if (!options_done && arg == "--list-headers") {
      // This option takes its value from the next argument; stepping i over it keeps the list name
      // from being counted as a list directory.
      if (i + 1 >= args.size())
        return mistake(error, "--list-headers needs a list name: --list-headers LIST");
      command_line.list_headers = args[++i];
    } else if (!options_done && arg == "--resume") {
      command_line.resume = true;
    } else if (!options_done && arg.rfind("--", 0) == 0) {
      // The first '=' divides here too, so --mode=EXPIRE=3 gives the value "EXPIRE=3". Options
      // without a value have been matched above; whatever else begins with two dashes needs one.
      const std::size_t equals = arg.find('=');
      if (equals == std::string::npos) {
        std::string text = "option " + arg;
        text += " needs a value: " + arg + "=...";
        return mistake(error, std::move(text));
      }
      // The 2 steps over the dashes. For --from=a the '=' is at index 6, which leaves 4 characters
      // for the key.
      std::string key = arg.substr(2, equals - 2);
      std::string value = arg.substr(equals + 1);
      if (key == "config") {
        // An empty config_path means that no file was named, so taking an empty value would
        // quietly fall back to the default file.
        if (value.empty()) return mistake(error, "--config needs a file name");
        command_line.config_path = std::move(value);
      } else if (key == "post" || key == "bounces") {
        std::string text = "--" + key;
        // An empty name would likewise read as "no such mode given" and turn the run into an
        // ordinary request.
        if (value.empty()) {
          text += " needs a list name: --";
          text += key;
          text += "=LIST";
          return mistake(error, std::move(text));
        }
        if (!is_list_name(value)) {
          text += ": \"";
          text += value;
          text += "\" is no list name (letters, digits, - and _, at most 64)";
          return mistake(error, std::move(text));
        }
        (key == "post" ? command_line.post : command_line.bounces) = std::move(value);
      } else if (is_setting_name(key)) {
        // Kept in the order given, so the last of several equal options wins when load_config
        // applies them.
        command_line.settings.emplace_back(std::move(key), std::move(value));
      } else {
        return mistake(error, "unknown option --" + key);
      }
    } else if (!options_done && arg.size() > 1 && arg.front() == '-') {
      // A lone "-" has size 1 and does not come here; it is taken as a positional argument.
      return mistake(error, "unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  // Help and version need no list directory, so they leave before it is asked for. The loop has
  // still seen all arguments: a wrong option next to --help remains an error.
  if (command_line.help || command_line.version) return true;
  if (!command_line.list_headers.empty() && positional.empty()) return true;
  // One mode a run: the mail server pipes each address to its own.
  if (int{command_line.resume} + int{!command_line.post.empty()} +
          int{!command_line.bounces.empty()} >
      1)
    return mistake(error, "--post=LIST, --bounces=LIST and --resume do not go together");
  if (positional.size() != 1)
    return mistake(error, "usage: quorimal-gateway [--option=value...] LISTDIR");
  command_line.list_directory = positional.front();
  return true;
}

// Does not reset config first: a field that neither source names keeps what the caller passed in,
// and a fresh GatewayConfig brings the built-in defaults.
bool load_config(const CommandLine& command_line, const std::string& default_config_path,
                 GatewayConfig& config, Error* error) {
  bool right = true;
  const bool config_given = !command_line.config_path.empty();
  const std::string& config_path = config_given ? command_line.config_path : default_config_path;
  // An empty default path means there is no file to read. Even when the file has a mistake, the
  // options below are applied.
  if (!config_path.empty()) right = read_config_file(config_path, config_given, config, error);
  for (const auto& [key, value] : command_line.settings) {
    Error setting;
    if (set_setting(key, value, config, &setting)) continue;
    // By now right may be false because of the file. Its message is then kept, and the option's
    // mistake changes only the result.
    if (right) set_error(error, 0, "command line, option --" + key + ": " + setting.text);
    right = false;
  }
  config.list_directory = command_line.list_directory;
  // The header lines of a list need nothing but the from address.
  if (!right || !command_line.list_headers.empty()) return right;
  // Reached when each setting was right by itself; what remains are the program paths, the list
  // directory and the rules between settings.
  return check_config(config, error);
}

// Judges the finished settings, whatever set them, and stops at the first mistake. It changes
// nothing, so it can also be called on a config filled in by hand.
bool check_config(const GatewayConfig& config, Error* error) {
  if (!is_absolute_path(config.list_directory)) {
    return mistake(error, "the list directory must be an absolute path, not \"" +
                              config.list_directory + "\"");
  }
  if (!is_absolute_path(config.quorimal_path))
    return mistake(error, "quorimal must be an absolute path");
  if (!is_absolute_path(config.sendmail_path))
    return mistake(error, "sendmail must be an absolute path");
  // Also checked where each is set, which names the file and line.
  if (!config.reply_from.empty() && !is_safe_address(config.reply_from))
    return mistake(error, "from is not a plain address: \"" + config.reply_from + "\"");
  if (!config.envelope_from.empty() && !is_safe_address(config.envelope_from)) {
    return mistake(error, "envelope_from is not a plain address: \"" + config.envelope_from + "\"");
  }
  if (!config.owner.empty() && !is_safe_address(config.owner))
    return mistake(error, "owner is not a plain address: \"" + config.owner + "\"");
  if (!config.log_path.empty() && !is_absolute_path(config.log_path))
    return mistake(error, "log must be an absolute path");
  // Equal values are allowed: 3 days within a window of 3 means a failure on each day. With 10
  // days in a window of 5 there would not be enough distinct days to count.
  if (config.bounce_days > config.bounce_window) {
    return mistake(error, "bounce_days (" + std::to_string(config.bounce_days) +
                              ") cannot be more than bounce_window (" +
                              std::to_string(config.bounce_window) +
                              "): no member could ever reach it");
  }
  if (!read_mode_words(config.quorimal_mode).unknown.empty())
    return mistake(error, "mode holds a word quorimal does not know");
  return true;
}

}  // namespace quorimal::gateway
