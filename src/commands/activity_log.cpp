#include "commands/activity_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/file_name.h"
#include "platform/text_writer.h"

namespace quorimal {

namespace {

bool append_log_line(std::string_view sender, std::string_view word, std::string_view argument) {
  auto name = resolve_file_name("QUORIMAL.LOG");
  if (!name) return false;

  // The local time honours a TZ changed since the last command.
  ::tzset();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[256] = "";
  if (::localtime_r(&now, &local) != nullptr)
    std::strftime(stamp, sizeof stamp, "%m-%d-%y  %H:%M:%S", &local);

  // The line goes out in one write on a file opened for appending, so lines
  // of runs in other directories sharing the log, or a crash, never tear it.
  TextWriter log(4096);
  if (!log.open_append(name->name.c_str())) return false;
  log.printf("%s  Userid: %s, command: %s %s\n", stamp, std::string(sender).c_str(),
             std::string(word).c_str(), std::string(argument).c_str());
  return log.close();
}

}  // namespace

void ActivityLog::log_command(std::string_view sender, std::string_view word,
                              std::string_view argument) {
  if (append_log_line(sender, word, argument) || warning_given_) return;
  warning_given_ = true;
  std::fprintf(stderr, "Warning: could not write the activity log QUORIMAL.LOG: %s\n",
               std::strerror(errno));
}

}  // namespace quorimal
