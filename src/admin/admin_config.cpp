#include "admin/admin_config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/ascii.h"

namespace quorimal::admin {

namespace {

// The days of a word EXPIRE=DAYS (EXPIRE in any case, DAYS from 1 to 3650).
bool expire_days(std::string_view word, int& days) {
  constexpr std::string_view kPrefix = "EXPIRE=";
  if (word.size() <= kPrefix.size() ||
      !equal_ignoring_case(word.substr(0, kPrefix.size()), kPrefix))
    return false;
  days = 0;
  for (char c : word.substr(kPrefix.size())) {
    if (c < '0' || c > '9' || days > 3650) return false;
    days = days * 10 + (c - '0');
  }
  return days >= 1 && days <= 3650;
}

}  // namespace

ModeWords read_mode_words(std::string_view mode) {
  ModeWords words;
  constexpr std::string_view kSeparators = " \t\r\n";
  for (;;) {
    const std::size_t start = mode.find_first_not_of(kSeparators);
    if (start == std::string_view::npos) break;
    mode.remove_prefix(start);
    const std::size_t end = mode.find_first_of(kSeparators);
    const std::string_view word = mode.substr(0, end);
    int days = 0;
    if (equal_ignoring_case(word, "CONFIRM")) {
      words.confirm = true;
    } else if (equal_ignoring_case(word, "SECURE")) {
      words.secure = words.confirm = true;
    } else if (expire_days(word, days)) {
      words.lifetime = static_cast<std::time_t>(days) * 24 * 60 * 60;
    } else {
      words.unknown.emplace_back(word);
    }
    if (end == std::string_view::npos) break;
    mode.remove_prefix(end);
  }
  return words;
}

AdminConfig load_admin_config(const std::string& given_path, const std::string& default_path,
                              const std::string& list_directory) {
  AdminConfig config;
  config.path = given_path.empty() ? default_path : given_path;
  std::ifstream in(config.path, std::ios::binary);
  if (!in) {
    config.read_errno = errno;
    if (!given_path.empty() || errno != ENOENT)
      config.errors.push_back("cannot read config file " + config.path + ": " +
                              std::strerror(errno));
  } else {
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) config.errors.push_back("cannot read config file " + config.path);
    config.file_read = true;
    config.settings.config_path = config.path;
    // Line by line, so that one mistake does not hide the next.
    const std::string all = text.str();
    std::string_view rest = all;
    for (int number = 1; !rest.empty(); ++number) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      auto error = gateway::apply_config_text(line, config.settings);
      if (!error) continue;
      // The gateway numbers the lines of the text it is given: here, one.
      std::string what = *error;
      if (what.rfind("line 1: ", 0) == 0) what.erase(0, 8);
      config.errors.push_back(config.path + ": line " + std::to_string(number) + ": " + what);
    }
  }
  config.settings.list_directory = list_directory;
  if (auto error = gateway::check_config(config.settings)) config.errors.push_back(*error);
  for (const std::string& word : read_mode_words(config.settings.quorimal_mode).unknown) {
    config.errors.push_back(config.path + ": mode word \"" + word +
                            "\" is not one quorimal knows (CONFIRM, SECURE, EXPIRE=DAYS): it "
                            "would warn and run without it");
  }
  return config;
}

}  // namespace quorimal::admin
