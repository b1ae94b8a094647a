#include "gateway/gateway_config.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gateway/mail_address.h"

namespace quorimal::gateway {
namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

ConfigError set_setting(std::string_view key, std::string_view value, GatewayConfig& config) {
  if (key == "from") {
    config.reply_from = value;
  } else if (key == "envelope_from" || key == "envelope-from") {
    config.envelope_from = value;
  } else if (key == "quorimal") {
    config.quorimal_path = value;
  } else if (key == "sendmail") {
    config.sendmail_path = value;
  } else if (key == "lock_wait" || key == "lock-wait") {
    int seconds = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc{} || end != value.data() + value.size() || seconds < 0 || seconds > 86400) {
      return "lock_wait must be a number of seconds from 0 to 86400, not \"" + std::string(value) +
             "\"";
    }
    config.lock_wait_seconds = seconds;
  } else if (key == "mode") {
    config.quorimal_mode = value;
  } else {
    return "unknown setting \"" + std::string(key) + "\"";
  }
  return std::nullopt;
}

bool is_setting_name(std::string_view key) {
  for (const std::string_view name : {"from", "envelope_from", "envelope-from", "quorimal",
                                      "sendmail", "lock_wait", "lock-wait", "mode"}) {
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
  if (auto error = apply_config_text(text.str(), config)) return path + ": " + *error;
  return std::nullopt;
}

bool is_absolute_path(const std::string& path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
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
    if (auto error = set_setting(key, value, config)) return "command line: " + *error;
  }
  config.list_directory = command_line.list_directory;
  return check_config(config);
}

ConfigError check_config(const GatewayConfig& config) {
  if (!is_absolute_path(config.list_directory)) {
    return "the list directory must be an absolute path, not \"" + config.list_directory + "\"";
  }
  if (!is_absolute_path(config.quorimal_path)) return "quorimal must be an absolute path";
  if (!is_absolute_path(config.sendmail_path)) return "sendmail must be an absolute path";
  if (!config.reply_from.empty() && !is_safe_address(config.reply_from)) {
    return "from is not a plain address: \"" + config.reply_from + "\"";
  }
  if (!config.envelope_from.empty() && !is_safe_address(config.envelope_from)) {
    return "envelope_from is not a plain address: \"" + config.envelope_from + "\"";
  }
  for (const char c : config.quorimal_mode) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return "mode holds a control character";
  }
  return std::nullopt;
}

}  // namespace quorimal::gateway
