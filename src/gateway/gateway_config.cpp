#include "gateway/gateway_config.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gateway/bounce_state.h"
#include "gateway/mail_address.h"
#include "gateway/reply_quota.h"

namespace quorimal::gateway {
namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A whole number from `low` to `high`, or an error naming the setting.
template <typename Number>
ConfigError parse_number(std::string_view key, std::string_view value, Number low, Number high,
                         const char* unit, Number& out) {
  Number number{};
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc{} || end != value.data() + value.size() || number < low || number > high) {
    return std::string(key) + " must be a number of " + unit + " from " + std::to_string(low) +
           " to " + std::to_string(high) + ", not \"" + std::string(value) + "\"";
  }
  out = number;
  return std::nullopt;
}

// An address setting must be a plain address, or empty where emptiness has
// a meaning (the recipient, or the null sender).
ConfigError set_address(std::string_view key, std::string_view value, const char* if_empty,
                        std::string& out) {
  if (!value.empty() && !is_safe_address(value)) {
    return std::string(key) + " = \"" + std::string(value) +
           "\" is not a plain address local@domain; write a whole address there, or leave " +
           std::string(key) + " unset to " + if_empty;
  }
  out = value;
  return std::nullopt;
}

bool is_absolute_path(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

ConfigError set_setting(std::string_view key, std::string_view value, GatewayConfig& config) {
  if (key == "from") {
    return set_address("from", value, "reply from the address each request was sent to",
                       config.reply_from);
  }
  if (key == "envelope_from" || key == "envelope-from") {
    return set_address("envelope_from", value, "send replies with the null sender <>",
                       config.envelope_from);
  }
  if (key == "quorimal") {
    config.quorimal_path = value;
  } else if (key == "sendmail") {
    config.sendmail_path = value;
  } else if (key == "lock_wait" || key == "lock-wait") {
    return parse_number("lock_wait", value, 0, 86400, "seconds", config.lock_wait_seconds);
  } else if (key == "mode") {
    config.quorimal_mode = value;
  } else if (key == "log") {
    if (!value.empty() && !is_absolute_path(value))
      return "log must be an absolute path, or empty for syslog, not \"" + std::string(value) +
             "\"";
    config.log_path = value;
  } else if (key == "max_commands" || key == "max-commands") {
    return parse_number("max_commands", value, 1, 10000, "command lines", config.max_commands);
  } else if (key == "max_reply_bytes" || key == "max-reply-bytes") {
    return parse_number<std::size_t>("max_reply_bytes", value, 1024, 64 * 1024 * 1024, "bytes",
                                     config.max_reply_bytes);
  } else if (key == "time_limit" || key == "time-limit") {
    return parse_number("time_limit", value, 1, 86400, "seconds", config.time_limit_seconds);
  } else if (key == "max_replies_per_day" || key == "max-replies-per-day") {
    return parse_number("max_replies_per_day", value, 0, kMaxRepliesPerDay, "replies",
                        config.max_replies_per_day);
  } else if (key == "address_commands" || key == "address-commands") {
    if (value != "yes" && value != "no")
      return "address_commands must be yes or no, not \"" + std::string(value) + "\"";
    config.address_commands = value == "yes";
  } else if (key == "owner") {
    return set_address("owner", value, "send no owner notices", config.owner);
  } else if (key == "bounce_days" || key == "bounce-days") {
    return parse_number("bounce_days", value, 1, kMaxBounceDays, "days", config.bounce_days);
  } else if (key == "bounce_window" || key == "bounce-window") {
    return parse_number("bounce_window", value, 1, kMaxBounceWindow, "days", config.bounce_window);
  } else if (key == "ban") {
    if (!value.empty() && !is_absolute_path(value))
      return "ban must be an absolute path, or empty for none, not \"" + std::string(value) + "\"";
    config.ban_path = value;
  } else {
    return "unknown setting \"" + std::string(key) + "\"";
  }
  return std::nullopt;
}

bool is_setting_name(std::string_view key) {
  for (const std::string_view name : {"from",
                                      "envelope_from",
                                      "envelope-from",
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
                                      "owner",
                                      "bounce_days",
                                      "bounce-days",
                                      "bounce_window",
                                      "bounce-window"}) {
    if (key == name) return true;
  }
  return false;
}

ConfigError read_config_file(const std::string& path, bool must_exist, GatewayConfig& config) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (!must_exist && errno == ENOENT) return std::nullopt;
    return "cannot read config file " + path + ": " + std::strerror(errno);
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return "cannot read config file " + path;
  config.config_path = path;
  if (auto error = apply_config_text(text.str(), config)) return path + ": " + *error;
  return std::nullopt;
}

}  // namespace

ConfigError apply_config_text(std::string_view text, GatewayConfig& config) {
  int line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;

    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return "line " + std::to_string(line_number) + ": expected \"key = value\"";
    }
    if (auto error =
            set_setting(trim(line.substr(0, equals)), trim(line.substr(equals + 1)), config)) {
      return "line " + std::to_string(line_number) + ": " + *error;
    }
  }
  return std::nullopt;
}

ConfigError parse_command_line(const std::vector<std::string>& args, CommandLine& command_line) {
  command_line = CommandLine{};
  std::vector<std::string> positional;
  bool options_done = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--list-headers") {
      if (i + 1 >= args.size()) return "--list-headers needs a list name: --list-headers LIST";
      command_line.list_headers = args[++i];
    } else if (!options_done && arg.rfind("--", 0) == 0) {
      const std::size_t equals = arg.find('=');
      if (equals == std::string::npos) {
        std::string message = "option ";
        message += arg;
        message += " needs a value: ";
        message += arg;
        message += "=...";
        return message;
      }
      std::string key = arg.substr(2, equals - 2);
      std::string value = arg.substr(equals + 1);
      if (key == "config") {
        if (value.empty()) return "--config needs a file name";
        command_line.config_path = std::move(value);
      } else if (key == "bounces") {
        if (value.empty()) return "--bounces needs a list name: --bounces=LIST";
        command_line.bounces = std::move(value);
      } else if (is_setting_name(key)) {
        command_line.settings.emplace_back(std::move(key), std::move(value));
      } else {
        return "unknown option --" + key;
      }
    } else if (!options_done && arg.size() > 1 && arg.front() == '-') {
      return "unknown option " + arg;
    } else {
      positional.push_back(arg);
    }
  }
  if (!command_line.list_headers.empty() && positional.empty()) return std::nullopt;
  if (positional.size() != 1) return "usage: quorimal-gateway [--option=value...] LISTDIR";
  command_line.list_directory = positional.front();
  return std::nullopt;
}

ConfigError load_config(const CommandLine& command_line, const std::string& default_config_path,
                        GatewayConfig& config) {
  const bool config_given = !command_line.config_path.empty();
  const std::string& config_path = config_given ? command_line.config_path : default_config_path;
  if (!config_path.empty()) {
    if (auto error = read_config_file(config_path, config_given, config)) return error;
  }
  for (const auto& [key, value] : command_line.settings) {
    if (auto error = set_setting(key, value, config))
      return "command line, option --" + key + ": " + *error;
  }
  config.list_directory = command_line.list_directory;
  // The header lines of a list need nothing but the from address.
  if (!command_line.list_headers.empty()) return std::nullopt;
  return check_config(config);
}

ConfigError check_config(const GatewayConfig& config) {
  if (!is_absolute_path(config.list_directory)) {
    return "the list directory must be an absolute path, not \"" + config.list_directory + "\"";
  }
  if (!is_absolute_path(config.quorimal_path)) return "quorimal must be an absolute path";
  if (!is_absolute_path(config.sendmail_path)) return "sendmail must be an absolute path";
  // Also checked where each is set, which names the file and line.
  if (!config.reply_from.empty() && !is_safe_address(config.reply_from)) {
    return "from is not a plain address: \"" + config.reply_from + "\"";
  }
  if (!config.envelope_from.empty() && !is_safe_address(config.envelope_from)) {
    return "envelope_from is not a plain address: \"" + config.envelope_from + "\"";
  }
  if (!config.log_path.empty() && !is_absolute_path(config.log_path))
    return "log must be an absolute path";
  if (!config.owner.empty() && !is_safe_address(config.owner))
    return "owner is not a plain address: \"" + config.owner + "\"";
  if (config.bounce_days > config.bounce_window) {
    return "bounce_days (" + std::to_string(config.bounce_days) +
           ") cannot be more than bounce_window (" + std::to_string(config.bounce_window) +
           "): no member could ever reach it";
  }
  for (const char c : config.quorimal_mode) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return "mode holds a control character";
  }
  return std::nullopt;
}

}  // namespace quorimal::gateway
