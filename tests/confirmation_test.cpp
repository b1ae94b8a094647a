// End-to-end: SUBSCRIBE in confirmation mode issues a number and records it
// in quorimal.con; CONFIRM with the number completes the subscription.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "harness.h"

namespace quorimal_test {
namespace {

const std::map<std::string, std::string> kConfirmMode = {{"QUORIMAL", "CONFIRM"}};
const std::string kSender = "joe@example.com";

// Plain bitwise CRC-32 (reflected polynomial 0xEDB88320), written apart from
// the program's table-driven one so that both cannot share a mistake.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::string not_found() {
  return crlf(
      "You are not currently in the confirmation file.\n"
      "Please send a SUBSCRIBE listname  message to start\n"
      "the subscription process.\n");
}

// The greeting and the quoted command line that open every reply here.
std::string opening(const std::string& command, const std::string& sender = kSender) {
  return long_greeting(sender) + crlf("\n>" + command + "\n");
}

struct FileLine {
  std::string list, address, time, number;
};

// Checks that `line` (without its CR LF) is one well-formed record: list,
// address, time in seconds without leading zeros within [from, to], and the
// JAMCRC of the first three fields as eight lower-case hex digits.
FileLine check_record(const std::string& line, std::time_t from, std::time_t to) {
  FileLine record;
  std::string* fields[] = {&record.list, &record.address, &record.time, &record.number};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    std::size_t blank = i < 3 ? line.find(' ', start) : line.size();
    if (blank == std::string::npos) {
      ADD_FAILURE() << "fewer than four fields: " << line;
      return record;
    }
    *fields[i] = line.substr(start, blank - start);
    start = blank + 1;
  }
  // Single blanks between the fields: only the list name may be empty.
  EXPECT_EQ(record.address.find(' '), std::string::npos) << line;
  EXPECT_FALSE(record.address.empty()) << line;
  EXPECT_TRUE(!record.time.empty() && record.time[0] != '0' &&
              record.time.find_first_not_of("0123456789") == std::string::npos)
      << line;
  EXPECT_TRUE(record.number.size() == 8 &&
              record.number.find_first_not_of("0123456789abcdef") == std::string::npos)
      << line;
  if (!record.time.empty() && record.time.size() < 20) {
    std::time_t time = static_cast<std::time_t>(std::stoull(record.time));
    EXPECT_GE(time, from);
    EXPECT_LE(time, to);
  }
  EXPECT_EQ(record.number, hex8(~crc32(record.list + " " + record.address + " " + record.time)));
  return record;
}

// Runs one SUBSCRIBE in confirmation mode and returns the record it appended
// as the only content of a fresh quorimal.con.
FileLine subscribe_for_number(const ScratchDir& dir, const std::string& command) {
  dir.request(kSender, command + "\n");
  std::time_t from = std::time(nullptr);
  RunResult r = dir.run({}, kConfirmMode);
  std::time_t to = std::time(nullptr);
  EXPECT_EQ(r.status, 0);
  std::string content = dir.read("quorimal.con");
  EXPECT_TRUE(content.size() >= 2 && content.ends_with("\r\n")) << content;
  std::string line = content.substr(0, content.find("\r\n"));
  EXPECT_EQ(line + "\r\n", content) << "one line expected";
  return check_record(line, from, to);
}

TEST(Confirmation, SubscribeInConfirmationModeIssuesARecordedNumber) {
  ScratchDir dir;
  dir.write("FANS.ML", "ann@example.org\r\n");
  dir.write("FANS.faq", "About fans.\n");
  FileLine record = subscribe_for_number(dir, "subscribe fans");
  EXPECT_EQ(record.list, "FANS");
  EXPECT_EQ(record.address, kSender);
  // The exact reply: the number and nothing else, no FAQ.
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            opening("subscribe fans") + number_reply("FANS", record.number));
  EXPECT_EQ(dir.read("FANS.ML"), "ann@example.org\r\n");
}

TEST(Confirmation, ConfirmInALaterRunSubscribesTheRecordedAddress) {
  ScratchDir dir;
  dir.write("FANS.ML", "ann@example.org\r\n");
  dir.write("FANS.faq", "About fans.\n");
  FileLine record = subscribe_for_number(dir, "subscribe fans");

  // The reader sends back the line of the reply as it stands; the mode is off now.
  std::string send_back = "  confirm " + record.number;
  dir.request(kSender, send_back + "\n");
  RunResult r = dir.run();
  EXPECT_EQ(r.status, 0);
  std::string upper = record.number;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(
      dir.read("FUNCTION.REP"),
      opening(send_back) + crlf("Looking for confirmation number " + upper +
                                "\n"
                                "Found subscription for list FANS, at address joe@example.com.\n"
                                "List FANS:  Subscribed.\n"
                                "About fans.\n"));
  EXPECT_EQ(dir.read("FANS.ML"), "joe@example.com\r\nann@example.org\r\n");
  // A confirmed entry stays where it was.
  EXPECT_EQ(dir.read("quorimal.con"),
            record.list + " " + record.address + " " + record.time + " " + record.number + "\r\n");
}

TEST(Confirmation, NumberIsForTheAddressOfTheMoment) {
  ScratchDir dir;
  dir.write("FANS.ML", "");
  const std::string body = "subscribe fans\naddress ann@example.org\nsubscribe fans\n";
  dir.request("joe", body);
  std::time_t from = std::time(nullptr);
  EXPECT_EQ(dir.run({}, kConfirmMode).status, 0);
  std::time_t to = std::time(nullptr);
  // Without an at sign nothing is recorded; after ADDRESS the new address is.
  std::string content = dir.read("quorimal.con");
  ASSERT_TRUE(content.ends_with("\r\n")) << content;
  FileLine record = check_record(content.substr(0, content.size() - 2), from, to);
  EXPECT_EQ(record.address, "ann@example.org");
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            long_greeting("joe") +
                crlf("\n>subscribe fans\n"
                     "SUB/UNSUB commands require a valid internet style address.\n"
                     "Your address appears to be joe  .. \n"
                     "\n>address ann@example.org\n"
                     "ADDRESS ann@example.org accepted for following commands.\n"
                     "\n>subscribe fans\n") +
                number_reply("FANS", record.number));
  EXPECT_EQ(dir.read("FANS.ML"), "");
}

TEST(Confirmation, CommandLineSubscriptionIssuesANumberToo) {
  ScratchDir dir;
  dir.write("FANS.ML", "");
  dir.request(kSender, "help\n");
  std::time_t from = std::time(nullptr);
  RunResult r = dir.run({"SUB", "fans"}, kConfirmMode);
  std::time_t to = std::time(nullptr);
  EXPECT_EQ(r.status, 0);
  std::string content = dir.read("quorimal.con");
  ASSERT_TRUE(content.ends_with("\r\n")) << content;
  FileLine record = check_record(content.substr(0, content.size() - 2), from, to);
  EXPECT_EQ(record.list, "FANS");
  EXPECT_EQ(record.address, kSender);
  EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + number_reply("FANS", record.number));
  EXPECT_EQ(dir.read("FANS.ML"), "");
}

// A confirmation file written by hand: the numbers need not be the CRC of
// anything, CONFIRM only compares them as text.
constexpr const char* kHandWritten =
    "FANS first@example.org 100 0badcafe\r\n"
    "FANS second@example.org 200 0badcafe\r\n"
    "NEWS third@example.org 300 00001234\r\n";

TEST(Confirmation, NumberIsComparedAsTextOfAllEightDigits) {
  struct Case {
    const char* command;
    const char* answer;  // after the quoted line
  };
  const Case cases[] = {
      // Capitals match; the later of two equal numbers decides.
      {"confirm 0BADCAFE",
       "Looking for confirmation number 0BADCAFE\n"
       "Found subscription for list FANS, at address second@example.org.\n"
       "List FANS:  Subscribed.\n"
       "Sorry, no FAQ file for FANS.\n"},
      {"CONFIRM 00001234",
       "Looking for confirmation number 00001234\n"
       "Found subscription for list NEWS, at address third@example.org.\n"
       "List NEWS:  Subscribed.\n"
       "Sorry, no FAQ file for NEWS.\n"},
      // Without its leading zeros a number is another number.
      {"confirm badcafe", "Looking for confirmation number BADCAFE\n"},
      {"confirm 1234", "Looking for confirmation number 1234\n"},
      {"confirm 0badcafe0", "Looking for confirmation number 0BADCAFE0\n"},
      {"confirm", "You need to specify a confirmation number.\n"},
      {"confirm   ", "You need to specify a confirmation number.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ScratchDir dir;
    dir.write("FANS.ML", "");
    dir.write("NEWS.ML", "");
    dir.write("quorimal.con", kHandWritten);
    dir.request(kSender, std::string(c.command) + "\n");
    EXPECT_EQ(dir.run().status, 0);
    std::string answer = crlf(c.answer);
    if (answer.starts_with("Looking") && answer.find("Found") == std::string::npos)
      answer += not_found();
    EXPECT_EQ(dir.read("FUNCTION.REP"), opening(c.command) + answer);
    EXPECT_EQ(dir.read("quorimal.con"), kHandWritten);
  }
}

TEST(Confirmation, NoConfirmationFileFindsNothing) {
  for (bool as_directory : {false, true}) {
    SCOPED_TRACE(as_directory ? "quorimal.con is a directory" : "no quorimal.con");
    ScratchDir dir;
    dir.write("FANS.ML", "");
    if (as_directory) dir.make_dir("quorimal.con");
    dir.request(kSender, "confirm 0badcafe\n");
    EXPECT_EQ(dir.run().status, 0);
    EXPECT_EQ(dir.read("FUNCTION.REP"), opening("confirm 0badcafe") +
                                            crlf("Looking for confirmation number 0BADCAFE\n") +
                                            not_found());
    EXPECT_EQ(dir.read("FANS.ML"), "");
  }
}

TEST(Confirmation, ConfirmActsForTheRecordedAddressOnlyForItsOwnUpdate) {
  ScratchDir dir;
  dir.write("FANS.ML", "");
  dir.write("NEWS.ML", "joe@example.com\r\n");
  dir.write("quorimal.con", "FANS other@example.org 100 0badcafe\r\n");
  const std::string body = "confirm 0badcafe\nquery\nconfirm 0badcafe\nsubscribe fans\n";
  dir.request(kSender, body);
  EXPECT_EQ(dir.run().status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            long_greeting(kSender) +
                crlf("\n>confirm 0badcafe\n"
                     "Looking for confirmation number 0BADCAFE\n"
                     "Found subscription for list FANS, at address other@example.org.\n"
                     "List FANS:  Subscribed.\n"
                     "Sorry, no FAQ file for FANS.\n"
                     // The sender is joe again: only NEWS holds him.
                     "\n>query\n"
                     "Checking to see which mailing lists you are in...\n"
                     "You are in the NEWS list.\n"
                     "-----\nTotal of 1 lists.\n\n"
                     // The same number again finds the same entry.
                     "\n>confirm 0badcafe\n"
                     "Looking for confirmation number 0BADCAFE\n"
                     "Found subscription for list FANS, at address other@example.org.\n"
                     "List FANS:  Already subscribed.\n"
                     "Sorry, no FAQ file for FANS.\n"
                     "\n>subscribe fans\n"
                     "List FANS:  Subscribed.\n"
                     "Sorry, no FAQ file for FANS.\n"));
  EXPECT_EQ(dir.read("FANS.ML"), "joe@example.com\r\nother@example.org\r\n");
}

TEST(Confirmation, SubscribeWithoutListNameIssuesANumberThatNeverConfirms) {
  ScratchDir dir;
  FileLine record = subscribe_for_number(dir, "subscribe");
  EXPECT_EQ(record.list, "");
  EXPECT_EQ(dir.read("FUNCTION.REP"), opening("subscribe") + number_reply("", record.number));

  // The line begins with a blank and has three fields: it is passed over.
  dir.request(kSender, "confirm " + record.number + "\n");
  EXPECT_EQ(dir.run().status, 0);
  std::string upper = record.number;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(dir.read("FUNCTION.REP"), opening("confirm " + record.number) +
                                          crlf("Looking for confirmation number " + upper + "\n") +
                                          not_found());
}

TEST(Confirmation, ModeWordInTheEnvironment) {
  struct Case {
    const char* value;
    bool confirming;
  };
  const Case cases[] = {
      {"CONFIRM", true},    {"confirm", true}, {"CONFIRM extra", true}, {"extra\tConFirm", true},
      {"CONFIRMED", false}, {"CONFIR", false}, {"   ", false},          {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("QUORIMAL=\"") + c.value + "\"");
    ScratchDir dir;
    dir.write("FANS.ML", "");
    dir.request(kSender, "subscribe fans\n");
    EXPECT_EQ(dir.run({}, {{"QUORIMAL", c.value}}).status, 0);
    std::string reply = dir.read("FUNCTION.REP");
    if (c.confirming) {
      EXPECT_EQ(dir.read("FANS.ML"), "");
      EXPECT_TRUE(dir.exists("quorimal.con"));
      EXPECT_NE(reply.find("\r\n  confirm "), std::string::npos) << reply;
    } else {
      EXPECT_EQ(dir.read("FANS.ML"), "joe@example.com\r\n");
      EXPECT_FALSE(dir.exists("quorimal.con"));
      EXPECT_EQ(reply, opening("subscribe fans") +
                           crlf("List FANS:  Subscribed.\nSorry, no FAQ file for FANS.\n"));
    }
  }
}

// --- Failures are told, never hidden behind a number -----------------------

TEST(Confirmation, UnwritableConfirmationFileShowsNoNumber) {
  struct Case {
    const char* what;
    void (*make)(const ScratchDir&);
  };
  const Case cases[] = {
      {"quorimal.con is a directory", [](const ScratchDir& d) { d.make_dir("quorimal.con"); }},
      // Opening it for writing would wait for a reader for ever.
      {"quorimal.con is a FIFO",
       [](const ScratchDir& d) { ASSERT_EQ(::mkfifo(d.file("quorimal.con").c_str(), 0644), 0); }},
      // A full device behind a link is never opened.
      {"quorimal.con is a symbolic link to a full device",
       [](const ScratchDir& d) {
         ASSERT_EQ(::symlink("/dev/full", d.file("quorimal.con").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("FANS.ML", "");
    c.make(dir);
    dir.request(kSender, "subscribe fans\n");
    EXPECT_EQ(dir.run({}, kConfirmMode).status, 0);
    EXPECT_EQ(dir.read("FUNCTION.REP"),
              opening("subscribe fans") + crlf("Could not create confirmation file\n"));
    EXPECT_EQ(dir.read("FANS.ML"), "");
  }
}

// A record that the file-size limit cuts off after its first bytes (as a
// full disk would) is taken back out: the file keeps its records whole, the
// number is not shown, and the gateway is told to try again.
TEST(Confirmation, ARecordWrittenOnlyInPartIsTakenBackOut) {
  std::string pending;
  for (int i = 0; i < 20; ++i) pending += "NEWS ann@example.org 100 0badcafe\r\n";
  ScratchDir dir;
  dir.write("FANS.ML", "");
  dir.write("quorimal.con", pending);
  dir.request(kSender, "subscribe fans\n");
  // Room for 20 bytes of the record (about 45), and for the reply and the log.
  RunResult r =
      dir.run({}, kConfirmMode, {.file_size_limit = static_cast<long long>(pending.size()) + 20});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, banner() + "Warning: temporary failure: quorimal.con: File too large\n");
  EXPECT_EQ(dir.read("quorimal.con"), pending);
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            opening("subscribe fans") + crlf("Could not create confirmation file\n"));
}

TEST(Confirmation, PendingLinesSurviveANewSubscription) {
  ScratchDir dir;
  dir.write("FANS.ML", "");
  const std::string pending =
      "NEWS ann@example.org 100 0badcafe\r\nFANS bob@example.org 200 12345678\r\n";
  dir.write("quorimal.con", pending);
  dir.request(kSender, "subscribe fans\n");
  std::time_t from = std::time(nullptr);
  EXPECT_EQ(dir.run({}, kConfirmMode).status, 0);
  std::time_t to = std::time(nullptr);
  std::string content = dir.read("quorimal.con");
  ASSERT_TRUE(content.starts_with(pending)) << content;
  std::string added = content.substr(pending.size());
  ASSERT_TRUE(added.ends_with("\r\n")) << added;
  FileLine record = check_record(added.substr(0, added.size() - 2), from, to);
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            opening("subscribe fans") + number_reply("FANS", record.number));
}

TEST(Confirmation, OverlongCommandLineListNameIsRefused) {
  // The confirmation text "LIST ADDRESS TIME" holds at most 1023 characters.
  const std::size_t time_digits = std::to_string(std::time(nullptr)).size();
  const std::size_t fits = 1023 - kSender.size() - time_digits - 2;
  const std::string pending = "NEWS ann@example.org 100 0badcafe\r\n";
  for (std::size_t length : {fits, fits + 1}) {
    SCOPED_TRACE(length);
    ScratchDir dir;
    dir.write("quorimal.con", pending);
    dir.request(kSender, "");
    const std::string name(length, 'L');
    EXPECT_EQ(dir.run({"SUB", name}, kConfirmMode).status, 0);
    std::string content = dir.read("quorimal.con");
    if (length == fits) {
      ASSERT_TRUE(content.starts_with(pending + name + " ")) << content;
      std::string number = content.substr(content.size() - 10, 8);
      EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + number_reply(name, number));
    } else {
      EXPECT_EQ(content, pending);
      EXPECT_EQ(dir.read("FUNCTION.REP"),
                long_greeting(kSender) + crlf("Could not access mailing list \"" + name + "\".\n"));
    }
  }
}

TEST(Confirmation, MatchingLineWithAnOverlongFieldIsPassedOver) {
  ScratchDir dir;
  dir.write("FANS.ML", "");
  dir.write("quorimal.con", "FANS first@example.org 100 0badcafe\r\n" + std::string(256, 'L') +
                                " second@example.org 200 0badcafe\r\n"
                                "FANS " +
                                std::string(250, 'a') + "@example.org 300 0badcafe\r\n");
  dir.request(kSender, "confirm 0badcafe\n");
  EXPECT_EQ(dir.run().status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            opening("confirm 0badcafe") +
                crlf("Looking for confirmation number 0BADCAFE\n"
                     "Found subscription for list FANS, at address first@example.org.\n"
                     "List FANS:  Subscribed.\n"
                     "Sorry, no FAQ file for FANS.\n"));
  EXPECT_EQ(dir.read("FANS.ML"), "first@example.org\r\n");
}

TEST(Confirmation, LongLineIsReadInPieces) {
  // 1023 characters are one piece; what follows on the same line is read as
  // a line of its own, and here it looks like a complete entry.
  ScratchDir dir;
  dir.write("FANS.ML", "");
  dir.write("quorimal.con", std::string(1023, 'x') + "FANS piece@example.org 100 0000beef\r\n" +
                                std::string(2046, 'y') + "FANS " + std::string(1018, 'z') +
                                " other@example.org 200 0000beef\r\n");
  dir.request(kSender, "confirm 0000beef\n");
  EXPECT_EQ(dir.run().status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            opening("confirm 0000beef") +
                crlf("Looking for confirmation number 0000BEEF\n"
                     "Found subscription for list FANS, at address piece@example.org.\n"
                     "List FANS:  Subscribed.\n"
                     "Sorry, no FAQ file for FANS.\n"));
  EXPECT_EQ(dir.read("FANS.ML"), "piece@example.org\r\n");
}

TEST(Confirmation, RecordIsNotGluedOntoALastLineWithoutLineEnd) {
  ScratchDir dir;
  dir.write("FANS.ML", "");
  const std::string pending = "NEWS ann@example.org 100 0badcafe";  // edited by hand, no line end
  dir.write("quorimal.con", pending);
  dir.request(kSender, "subscribe fans\n");
  std::time_t from = std::time(nullptr);
  EXPECT_EQ(dir.run({}, kConfirmMode).status, 0);
  std::time_t to = std::time(nullptr);
  std::string content = dir.read("quorimal.con");
  ASSERT_TRUE(content.starts_with(pending + "\r\n")) << content;
  std::string added = content.substr(pending.size() + 2);
  ASSERT_TRUE(added.ends_with("\r\n")) << added;
  check_record(added.substr(0, added.size() - 2), from, to);

  // The hand-written entry still confirms.
  dir.write("NEWS.ML", "");
  dir.request(kSender, "confirm 0badcafe\n");
  EXPECT_EQ(dir.run().status, 0);
  EXPECT_EQ(dir.read("NEWS.ML"), "ann@example.org\r\n");
}

}  // namespace
}  // namespace quorimal_test
