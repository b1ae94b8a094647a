/*
 * Builds the texts that quorimal's end-to-end tests expect and checks what its runs leave behind.
 * Reply texts use CR LF, while those for standard error keep bare newlines. Both log readers draw
 * on one line splitter, but only log_entries checks a line's form before cutting it.
 * expect_fatal_ends first collects the outcomes of runs made side by side, then compares them in
 * case order.
 */
#include "harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

namespace quorimal_test {

// Puts a CR before every LF whatever precedes it, so text must pass through only once: a second
// pass would turn CR LF into CR CR LF.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string long_greeting(const std::string& sender) {
  return crlf(
      "Thank you for using FLIV's quorimal processor. Your commands are being quoted\n"
      "below, followed by the processor's responses.  For this process, we are using\n"
      "your email address of \"" +
      sender + "\".\n\n");
}

std::string short_greeting(const std::string& sender) {
  return crlf("\nFor this process, we are using\nyour email address of \"" + sender + "\".\n\n");
}

std::string number_reply(const std::string& list, const std::string& number) {
  const std::string dashes(61, '-');
  return crlf(dashes +
              "\n"
              "You are in the process of being subscribed to list " +
              list +
              ".\n"
              "Following will be a confirmation number; you will need\n"
              "to send back the following to finish subscribing yourself\n"
              "to the list.\n"
              "\nSend back the following:\n\n"
              "  confirm " +
              number +
              "\n\n"
              "If you did not send a message to subscribe, you don't have to\n"
              "do anything.  Otherwise, please send this message back as soon\n"
              "as possible, in order to finish subscribing you to list " +
              list + ".\n" + dashes + "\n");
}

std::string quote_line(const std::string& line) { return "\r\n>" + line + "\r\n"; }

std::string banner() { return "QUORIMAL processor for FLIV compile Jan 14 1996.\n"; }

// The text has to start with exactly banner(), because expect_fatal_ends cuts that many characters
// off to fit warnings in between.
std::string fatal_stderr(const std::string& message) {
  return banner() + "Error! " + message +
         "\n"
         "QUORIMAL is meant to be run as a function request under FLIV.\n"
         "Please see the QUORIMAL documentation for proper usage.\n\n\n"
         "(Pausing 2 seconds)\n";
}

namespace {

// The log's lines, each with its CR LF, or the whole text when it does not
// end in a line end.
std::vector<std::string> raw_log_lines(const ScratchDir& dir) {
  std::vector<std::string> lines;
  // A log that does not exist gives no lines, just as an empty one does.
  if (!dir.exists("QUORIMAL.LOG")) return lines;
  std::string text = dir.read("QUORIMAL.LOG");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    // An unfinished last line is kept rather than dropped: "a\r\nb" gives "a\r\n" and "b", and
    // log_entries then marks the second as bad.
    std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Whether `line` begins with "MM-DD-YY  HH:MM:SS  " of plausible values.
bool stamp_shape_ok(const std::string& line) {
  // A 'd' stands for any digit; every other character must match as it is.
  const std::string shape = "dd-dd-dd  dd:dd:dd  ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  // Relies on the loop above having proved both characters digits. In "01-14-96  23:59:60  ",
  // field(3) is 14 and field(16) is 60, the second a leap second can give.
  auto field = [&line](std::size_t at) { return (line[at] - '0') * 10 + (line[at + 1] - '0'); };
  return field(0) >= 1 && field(0) <= 12 && field(3) >= 1 && field(3) <= 31 && field(10) <= 23 &&
         field(13) <= 59 && field(16) <= 60;
}

}  // namespace

std::vector<std::string> log_entries(const ScratchDir& dir) {
  std::vector<std::string> entries;
  for (const std::string& line : raw_log_lines(dir)) {
    // The 22 is the 20-character stamp plus CR LF. The size test must come first, since compare
    // throws when its start lies past the end. The find rejects a line with an earlier CR inside
    // it.
    bool crlf_end = line.size() >= 22 && line.compare(line.size() - 2, 2, "\r\n") == 0 &&
                    line.find('\r') == line.size() - 2;
    if (!crlf_end || !stamp_shape_ok(line)) {
      entries.push_back("BAD LINE: " + line);
      continue;
    }
    entries.push_back(line.substr(20, line.size() - 22));
  }
  return entries;
}

std::vector<std::string> log_stamps(const ScratchDir& dir) {
  std::vector<std::string> stamps;
  // The first 18 characters are date, two spaces and time. Nothing is checked here, and a shorter
  // line is given whole.
  for (const std::string& line : raw_log_lines(dir)) stamps.push_back(line.substr(0, 18));
  return stamps;
}

std::string builtin_help() {
  return crlf(
      "Simple help instructions for the FLIV quorimal processor..\n"
      "----------------------------------------------------------\n"
      "HELp (or ?)           This help information\n"
      "CONFIRM number        Submits confirmation number\n"
      "INDex                 Shows the list of available lists\n"
      "FAQ listname          Shows the FAQ (info) file for listname\n"
      "SUBscribe listname    Subscribes to listname\n"
      "UNSubscribe listname  Unsubscribes to listname\n"
      "QUEry                 Query the various lists to see which you are on\n"
      "\n"
      "DISconnect            Disconnects from ALL lists on this server\n"
      "\n"
      "Commands may be abbreviated down to 3 characters.\n"
      "\n");
}

void expect_fatal_ends(const std::vector<FatalCase>& cases) {
  // The pointer keeps each scratch directory in place while its Outcome is moved between threads,
  // so its files can still be read in the checks below.
  struct Outcome {
    std::unique_ptr<ScratchDir> dir;
    RunResult result;
  };
  auto outcomes = concurrently(cases, [](const FatalCase& c) {
    Outcome o{std::make_unique<ScratchDir>(), {}};
    c.setup(*o.dir);
    o.result = o.dir->run(c.args, c.env);
    return o;
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FatalCase& c = cases[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE("case: " + c.name);
    EXPECT_EQ(o.result.status, 1);
    EXPECT_EQ(o.result.signal, 0);
    EXPECT_FALSE(o.result.timed_out);
    // The bound sits 0.05 seconds under the pause to leave room for timing differences.
    EXPECT_GE(o.result.seconds, 1.95) << "the fatal path pauses for 2 seconds";
    EXPECT_EQ(o.result.err,
              banner() + c.warnings + fatal_stderr(c.message).substr(banner().size()));
    EXPECT_EQ(o.result.out, c.out);
    EXPECT_EQ(o.dir->entries(), c.entries);
    struct stat st {};
    // lstat does not follow links, so a reply name that is missing, a link or a directory skips
    // the content check; the comparison of entries still shows whether the name is there.
    if (::lstat(o.dir->file(c.reply_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      EXPECT_EQ(o.dir->read(c.reply_name), c.reply);
    }
  }
}

}  // namespace quorimal_test
