#include "commands/activity_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/text_writer.h"

namespace quorimal {

namespace {

constexpr const char* kLogFile = "QUORIMAL.LOG";

// "MM-DD-YY  HH:MM:SS" of the local time `now`.
std::string log_stamp(std::time_t now) {
  // The local time honours a TZ changed since the last command.
  ::tzset();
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

bool append_log_line(Directory& dir, std::string_view sender, std::string_view word,
                     std::string_view argument) {
  auto name = dir.resolve(kLogFile);
  if (!name) return false;
  const std::string stamp = log_stamp(dir.now());

  // The line goes out in one write on a file opened for appending, so lines
  // of runs in other directories sharing the log, or a crash, never tear it.
  TextWriter log(4096);
  if (!log.open_append(dir, name->name.c_str())) return false;
  write_log_line(log, stamp, sender, word, argument);
  return log.close();
}

// What went wrong with the log, for an Error.
bool log_error(Error* error, const char* what, int number) {
  return set_error(error, number,
                   std::string(what) + " " + kLogFile + ": " + std::strerror(number));
}

}  // namespace

void ActivityLog::log_command(Directory& dir, std::string_view sender, std::string_view word,
                              std::string_view argument) {
  if (append_log_line(dir, sender, word, argument) || warning_given_) return;
  warning_given_ = true;
  std::fprintf(dir.console().err, "Warning: could not write the activity log QUORIMAL.LOG: %s\n",
               std::strerror(errno));
}

bool ActivityLogLines::open(Directory& dir, Error* error) {
  auto name = dir.resolve(kLogFile);
  if (!name) return log_error(error, "cannot open", EINVAL);
  stamp_ = log_stamp(dir.now());
  errno = 0;
  if (file_.open_append(dir, name->name.c_str())) return true;
  return log_error(error, "cannot open", errno != 0 ? errno : EIO);
}

void ActivityLogLines::add(std::string_view sender, std::string_view word,
                           std::string_view argument) {
  if (file_.is_open()) write_log_line(file_, stamp_, sender, word, argument);
}

bool ActivityLogLines::close(Error* error) {
  if (!file_.is_open()) return true;
  errno = 0;
  if (file_.close()) return true;
  return log_error(error, "cannot write", errno != 0 ? errno : EIO);
}

}  // namespace quorimal
