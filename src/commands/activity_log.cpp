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
  // The local time honours a TZ changed since the last run in this process.
  ::tzset();
  std::tm local{};
  char stamp[256] = "";
  if (::localtime_r(&now, &local) != nullptr)
    std::strftime(stamp, sizeof stamp, "%m-%d-%y  %H:%M:%S", &local);
  return stamp;
}

// Text as a C string would carry it: up to its first NUL byte.
std::string_view c_text(std::string_view text) { return text.substr(0, text.find('\0')); }

// "STAMP  Userid: SENDER, command: WORD ARGUMENT" and a line feed, into `line`
// (made to measure once, then filled).
void make_log_line(std::string& line, std::string_view stamp, std::string_view sender,
                   std::string_view word, std::string_view argument) {
  const std::string_view pieces[] = {c_text(stamp), "  Userid: ", c_text(sender),   ", command: ",
                                     c_text(word),  " ",          c_text(argument), "\n"};
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  line.resize(size);
  char* at = line.data();
  for (std::string_view piece : pieces) {
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
}

void write_log_line(TextWriter& log, const std::string& stamp, std::string_view sender,
                    std::string_view word, std::string_view argument) {
  std::string line;
  make_log_line(line, stamp, sender, word, argument);
  log.write(line);
}

// What went wrong with the log, for an Error.
bool log_error(Error* error, const char* what, int number) {
  return set_error(error, number,
                   std::string(what) + " " + kLogFile + ": " + std::strerror(number));
}

}  // namespace

void ActivityLog::log_command(Directory& dir, std::string_view sender, std::string_view word,
                              std::string_view argument) {
  if (append_line(dir, sender, word, argument) || warning_given_) return;
  warning_given_ = true;
  std::fprintf(dir.console().err, "Warning: could not write the activity log QUORIMAL.LOG: %s\n",
               std::strerror(errno));
}

bool ActivityLog::append_line(Directory& dir, std::string_view sender, std::string_view word,
                              std::string_view argument) {
  // The log is opened at the run's first command and stays open for the
  // rest; one that could not be opened or written is tried afresh at the
  // next command.
  if (!file_.is_open()) {
    auto name = dir.resolve(kLogFile);
    if (!name) {
      errno = EINVAL;
      return false;
    }
    if (!file_.open_append(dir, name->name.c_str())) return false;
  }
  const std::time_t now = dir.now();
  if (stamp_.empty() || now != stamped_) {
    stamp_ = log_stamp(now);
    stamped_ = now;
  }
  // Each line goes out in one write on a file opened for appending, so lines
  // of runs in other directories sharing the log, or a crash, never tear it.
  make_log_line(line_, stamp_, sender, word, argument);
  file_.write(line_);
  if (file_.flush()) return true;
  const int number = errno;
  file_.close();
  errno = number;
  return false;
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
