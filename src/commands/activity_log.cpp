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

constexpr const char* kLogFile = "QUORIMAL.LOG";

// "MM-DD-YY  HH:MM:SS" of the local time now.
std::string log_stamp() {
  // The local time honours a TZ changed since the last command.
  ::tzset();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[256] = "";
  if (::localtime_r(&now, &local) != nullptr)
    std::strftime(stamp, sizeof stamp, "%m-%d-%y  %H:%M:%S", &local);
  return stamp;
}

void write_log_line(TextWriter& log, const std::string& stamp, std::string_view sender,
                    std::string_view word, std::string_view argument) {
  log.printf("%s  Userid: %s, command: %s %s\n", stamp.c_str(), std::string(sender).c_str(),
             std::string(word).c_str(), std::string(argument).c_str());
}

bool append_log_line(std::string_view sender, std::string_view word, std::string_view argument) {
  auto name = resolve_file_name(kLogFile);
  if (!name) return false;
  const std::string stamp = log_stamp();

  // The line goes out in one write on a file opened for appending, so lines
  // of runs in other directories sharing the log, or a crash, never tear it.
  TextWriter log(4096);
  if (!log.open_append(name->name.c_str())) return false;
  write_log_line(log, stamp, sender, word, argument);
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

int ActivityLogLines::open() {
  auto name = resolve_file_name(kLogFile);
  if (!name) return EINVAL;
  stamp_ = log_stamp();
  errno = 0;
  if (file_.open_append(name->name.c_str())) return 0;
  return errno != 0 ? errno : EIO;
}

void ActivityLogLines::add(std::string_view sender, std::string_view word,
                           std::string_view argument) {
  if (file_.is_open()) write_log_line(file_, stamp_, sender, word, argument);
}

int ActivityLogLines::close() {
  if (!file_.is_open()) return 0;
  errno = 0;
  return file_.close() ? 0 : (errno != 0 ? errno : EIO);
}

}  // namespace quorimal
