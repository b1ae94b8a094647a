// End-to-end: secure mode (QUORIMAL=SECURE). Confirmation is always asked
// for, a request acts only for its own sender, and a number is the keyed MAC
// of its record under the secret key in QUORIMAL.KEY (sixteen hex digits),
// valid for seven days, issued once a day for a list and an address, and
// confirms once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "support/independent_hmac.h"

namespace quorimal_test {
namespace {

const std::map<std::string, std::string> kSecure = {{"QUORIMAL", "SECURE"}};
const std::string kSender = "joe@example.com";
constexpr std::time_t kDay = 24 * 60 * 60;

// A key the tests lay down themselves, so that they can make numbers.
const std::string kKey = "0123456789abcdefghijklmnopqrstuv";
const std::string kOtherKey = "vutsrqponmlkjihgfedcba9876543210";

std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The number a record of `text` gets under `key`: HMAC-SHA-256, its first
// eight bytes as sixteen hex digits. Made here with another crypto library,
// apart from the program's code. `digits` 8 gives the shorter numbers of
// earlier versions.
std::string keyed(const std::string& key, const std::string& text, std::size_t digits = 16) {
  return hmac_hex(key, text, digits);
}

// The number outside secure mode: CRC-32 without its final inversion.
std::string crc_number(const std::string& text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : text) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return hex8(crc);
}

// A quorimal.con line, with its CR LF, for `address` on `list` at `time`.
std::string record(const std::string& list, const std::string& address, std::time_t time,
                   const std::string& number) {
  return list + " " + address + " " + std::to_string(time) + " " + number + "\r\n";
}
std::string keyed_record(const std::string& key, const std::string& list,
                         const std::string& address, std::time_t time) {
  std::string text = list + " " + address + " " + std::to_string(time);
  return record(list, address, time, keyed(key, text));
}

// The number of a record made by keyed_record.
std::string number_of(const std::string& record) { return record.substr(record.size() - 18, 16); }

// Lays down the key file as the program makes it: readable by its owner only.
void write_key(const ScratchDir& dir, const std::string& key) {
  dir.write("QUORIMAL.KEY", key);
  ASSERT_EQ(::chmod(dir.file("QUORIMAL.KEY").c_str(), 0600), 0);
}

std::string not_found(const std::string& number) {
  return crlf("Looking for confirmation number " + number +
              "\n"
              "You are not currently in the confirmation file.\n"
              "Please send a SUBSCRIBE listname  message to start\n"
              "the subscription process.\n");
}

std::string found(const std::string& number, const std::string& list, const std::string& address,
                  const std::string& faq_line) {
  return crlf("Looking for confirmation number " + number + "\nFound subscription for list " +
              list + ", at address " + address + ".\nList " + list + ":  Subscribed.\n" + faq_line);
}

const char* const kAddressRefused =
    "ADDRESS refused: this server does not let a request act for another address.\n";
const char* const kNoConfirmationFile = "Could not create confirmation file\n";

std::string opening(const std::string& command) {
  return long_greeting(kSender) + quote_line(command);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The one record of quorimal.con: the number in its fourth field.
std::string only_number(const ScratchDir& dir) {
  std::string content = dir.read("quorimal.con");
  EXPECT_EQ(content.find("\r\n"), content.size() - 2) << "one record expected: " << content;
  std::size_t last_blank = content.rfind(' ');
  return last_blank == std::string::npos ? "" : content.substr(last_blank + 1, 16);
}

TEST(SecureMode, NumberIsTheKeyedMacOfItsRecordAndConfirmsOnce) {
  ScratchDir dir;
  dir.write("FANS.ML", "ann@example.org\r\n");
  dir.write("FANS.faq", "About fans.\n");
  dir.request(kSender, "subscribe fans\n");
  const std::time_t from = std::time(nullptr);
  RunResult r = dir.run({}, kSecure);
  const std::time_t to = std::time(nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, banner());

  // The key file: 32 bytes, for its owner only.
  const std::string key = dir.read("QUORIMAL.KEY");
  ASSERT_EQ(key.size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("QUORIMAL.KEY").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"FANS.ML", "FANS.faq", "FUNCTION.REP", "FUNCTION.REQ",
                                      "QUORIMAL.KEY", "QUORIMAL.LOG", "quorimal.con"}));

  // The record has the usual shape; its number is the keyed one, not the CRC.
  const std::string content = dir.read("quorimal.con");
  bool matched = false;
  for (std::time_t t = from; t <= to && !matched; ++t)
    matched = content == keyed_record(key, "FANS", kSender, t);
  EXPECT_TRUE(matched) << content;
  const std::string number = only_number(dir);
  for (std::time_t t = from; t <= to; ++t)
    EXPECT_NE(number, crc_number("FANS " + kSender + " " + std::to_string(t)));
  EXPECT_EQ(dir.read("FUNCTION.REP"), opening("subscribe fans") + number_reply("FANS", number));
  EXPECT_EQ(dir.read("FANS.ML"), "ann@example.org\r\n");
  for (const char* name : {"FUNCTION.REP", "QUORIMAL.LOG", "quorimal.con"})
    EXPECT_EQ(dir.read(name).find(key), std::string::npos) << name << " holds the key";

  // Sent back in capitals, in a later run, the number subscribes the address.
  dir.request(kSender, "confirm " + upper(number) + "\n");
  r = dir.run({}, kSecure);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, banner());
  EXPECT_EQ(dir.read("FUNCTION.REP"), opening("confirm " + upper(number)) +
                                          found(upper(number), "FANS", kSender, "About fans.\n"));
  EXPECT_EQ(dir.read("FANS.ML"), kSender + "\r\nann@example.org\r\n");
  EXPECT_EQ(dir.read("QUORIMAL.KEY"), key);
  EXPECT_EQ(dir.read("quorimal.con"), content);
  // The use is recorded beside the record, with the time it was issued.
  std::string issued = content.substr(("FANS " + kSender + " ").size());
  issued.resize(issued.find(' '));
  EXPECT_EQ(dir.read("QUORIMAL.USE"), number + " " + issued + "\r\n");

  // It has done its work: once the member has left, a reply that quotes it
  // does not put the member back.
  dir.request(kSender, "unsubscribe fans\nconfirm " + number + "\n");
  r = dir.run({}, kSecure);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, banner());
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            opening("unsubscribe fans") + crlf("List FANS:  Unsubscribed.\n") +
                quote_line("confirm " + number) + not_found(upper(number)));
  EXPECT_EQ(dir.read("FANS.ML"), "ann@example.org\r\n");

  // A new SUBSCRIBE gets a new number (even within the second of the first:
  // the same list, address and time would make the same number), which
  // confirms.
  dir.request(kSender, "subscribe fans\n");
  EXPECT_EQ(dir.run({}, kSecure).status, 0);
  const std::string added = dir.read("quorimal.con").substr(content.size());
  ASSERT_EQ(added.size(), content.size()) << added;
  const std::string second = number_of(added);
  EXPECT_NE(second, number);
  EXPECT_EQ(dir.read("FUNCTION.REP"), opening("subscribe fans") + number_reply("FANS", second));
  dir.request(kSender, "confirm " + second + "\n");
  EXPECT_EQ(dir.run({}, kSecure).status, 0);
  EXPECT_EQ(dir.read("FANS.ML"), kSender + "\r\nann@example.org\r\n");
}

TEST(SecureMode, TheWordSecureImpliesConfirmationInAnyCase) {
  struct Case {
    std::string value;
    bool secure;
    std::string warnings;
  };
  const std::vector<Case> cases = {
      {"SECURE", true, ""},
      {"secure", true, ""},
      {" Secure\tconfirm ", true, ""},
      {"CONFIRM SECURE", true, ""},
      {"SECURED", false, "Unknown QUORIMAL option in environment: SECURED\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("QUORIMAL=" + c.value);
    ScratchDir dir;
    dir.write("FANS.ML", "");
    // From the body and from the command line alike.
    for (bool command_line : {false, true}) {
      dir.remove("quorimal.con");
      dir.request(kSender, command_line ? "" : "subscribe fans\n");
      RunResult r = dir.run(
          command_line ? std::vector<std::string>{"SUB", "FANS"} : std::vector<std::string>{},
          {{"QUORIMAL", c.value}});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, banner() + c.warnings);
      if (c.secure) {
        EXPECT_EQ(dir.read("FANS.ML"), "");
        EXPECT_EQ(dir.read("quorimal.con").substr(0, 5 + kSender.size()), "FANS " + kSender);
        EXPECT_TRUE(dir.exists("QUORIMAL.KEY"));
      } else {
        EXPECT_EQ(dir.read("FANS.ML"), kSender + "\r\n");
        EXPECT_FALSE(dir.exists("quorimal.con"));
        EXPECT_FALSE(dir.exists("QUORIMAL.KEY"));
      }
    }
  }
}

TEST(SecureMode, ConfirmationModeAloneMakesNoKey) {
  ScratchDir dir;
  dir.write("FANS.ML", "");
  dir.request(kSender, "subscribe fans\naddress ann@example.org\n");
  EXPECT_EQ(dir.run({}, {{"QUORIMAL", "CONFIRM"}}).status, 0);
  EXPECT_FALSE(dir.exists("QUORIMAL.KEY"));
  EXPECT_NE(dir.read("FUNCTION.REP").find("ADDRESS ann@example.org accepted"), std::string::npos);
}

TEST(SecureMode, AddressIsRefusedAndTheSenderStays) {
  ScratchDir dir;
  dir.write("FANS.ML", "ann@example.org\r\n");
  const std::string body = "address ann@example.org\nsubscribe fans\nunsubscribe fans\n";
  dir.request(kSender, body);
  RunResult r = dir.run({}, kSecure);
  EXPECT_EQ(r.status, 0);
  // The number goes to the sender's own address, and the unsubscription is
  // the sender's: ann stays on the list.
  const std::string number = only_number(dir);
  EXPECT_EQ(dir.read("quorimal.con").substr(0, 5 + kSender.size()), "FANS " + kSender);
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            opening("address ann@example.org") + crlf(kAddressRefused) +
                quote_line("subscribe fans") + number_reply("FANS", number) +
                quote_line("unsubscribe fans") + crlf("List FANS:  Already unsubscribed.\n"));
  EXPECT_EQ(dir.read("FANS.ML"), "ann@example.org\r\n");
  EXPECT_EQ(log_entries(dir), (std::vector<std::string>{
                                  "Userid: joe@example.com, command: address ann@example",
                                  "Userid: joe@example.com, command: subscribe fans",
                                  "Userid: joe@example.com, command: unsubscribe fans",
                              }));
}

// CONFIRM in secure mode against a quorimal.con the test wrote, with the key
// the test laid down.
TEST(SecureMode, OnlyAFreshNumberThatVerifiesConfirms) {
  const std::time_t now = std::time(nullptr);
  const std::string text = "FANS " + kSender + " " + std::to_string(now - 60);
  const std::string good = keyed(kKey, text);
  struct Case {
    std::string name;
    std::string records;  // quorimal.con
    std::string number;   // sent back
    bool confirms;
    std::string words = "SECURE";  // QUORIMAL
    std::string uses = "";         // QUORIMAL.USE, when not empty
  };
  const std::string minute_ago = std::to_string(now - 60);
  auto at = [&](std::time_t t) { return keyed(kKey, "FANS " + kSender + " " + std::to_string(t)); };
  const std::vector<Case> cases = {
      {"a number issued here a minute ago", keyed_record(kKey, "FANS", kSender, now - 60), good,
       true},
      // A clock set back a little leaves records ahead of it; far ahead, a
      // record was not made by this clock.
      {"an hour ahead of the clock", keyed_record(kKey, "FANS", kSender, now + 3600),
       at(now + 3600), true},
      {"two days ahead of the clock", keyed_record(kKey, "FANS", kSender, now + 2 * kDay),
       at(now + 2 * kDay), false},
      // Numbers are sixteen digits; eight of them are no number, and a
      // pending record of an earlier version, with eight digits, confirms
      // nothing (its subscriber asks again and gets a new number).
      {"the first eight digits of a good number", keyed_record(kKey, "FANS", kSender, now - 60),
       good.substr(0, 8), false},
      {"an eight-digit record of an earlier version",
       record("FANS", kSender, now - 60, keyed(kKey, text, 8)), keyed(kKey, text, 8), false},
      {"a good number and a seventeenth digit", keyed_record(kKey, "FANS", kSender, now - 60),
       good + "0", false},
      // A number confirms once.
      {"a number that has confirmed", keyed_record(kKey, "FANS", kSender, now - 60), good, false,
       "SECURE", good + " " + minute_ago + "\r\n"},
      {"a number issued before the uses kept", keyed_record(kKey, "FANS", kSender, now - 60), good,
       false, "SECURE", "* " + std::to_string(now) + "\r\n"},
      {"another number that has confirmed", keyed_record(kKey, "FANS", kSender, now - 60), good,
       true, "SECURE", at(now - 120) + " " + std::to_string(now - 120) + "\r\n"},
      {"six days old", keyed_record(kKey, "FANS", kSender, now - 6 * kDay),
       keyed(kKey, "FANS " + kSender + " " + std::to_string(now - 6 * kDay)), true},
      {"the number made the way of confirmation mode",
       record("FANS", kSender, now - 60, crc_number(text)), crc_number(text), false},
      {"eight days old, expired", keyed_record(kKey, "FANS", kSender, now - 8 * kDay),
       keyed(kKey, "FANS " + kSender + " " + std::to_string(now - 8 * kDay)), false},
      {"a number made under another key", keyed_record(kOtherKey, "FANS", kSender, now - 60),
       keyed(kOtherKey, text), false},
      {"a good number moved to another address", record("FANS", "eve@example.net", now - 60, good),
       good, false},
      {"a good number moved to another time", record("FANS", kSender, now - 61, good), good, false},
      {"a forged line after the good one",
       keyed_record(kKey, "FANS", kSender, now - 60) + record("FANS", "eve@example.net", now, good),
       good, true},
      // The operator may give numbers another lifetime.
      {"eight days old, with EXPIRE=10", keyed_record(kKey, "FANS", kSender, now - 8 * kDay),
       keyed(kKey, "FANS " + kSender + " " + std::to_string(now - 8 * kDay)), true,
       "SECURE expire=10"},
      {"two days old, with EXPIRE=1", keyed_record(kKey, "FANS", kSender, now - 2 * kDay),
       keyed(kKey, "FANS " + kSender + " " + std::to_string(now - 2 * kDay)), false,
       "EXPIRE=1 SECURE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("FANS.ML", "");
    write_key(dir, kKey);
    dir.write("quorimal.con", c.records);
    if (!c.uses.empty()) dir.write("QUORIMAL.USE", c.uses);
    dir.request(kSender, "confirm " + c.number + "\n");
    RunResult r = dir.run({}, {{"QUORIMAL", c.words}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner());
    const std::string number = upper(c.number);
    EXPECT_EQ(dir.read("FUNCTION.REP"),
              opening("confirm " + c.number) +
                  (c.confirms ? found(number, "FANS", kSender, "Sorry, no FAQ file for FANS.\n")
                              : not_found(number)));
    EXPECT_EQ(dir.read("FANS.ML"), c.confirms ? kSender + "\r\n" : "");
    EXPECT_EQ(dir.read("quorimal.con"), c.records);
    EXPECT_EQ(dir.read("QUORIMAL.KEY"), kKey);
  }
}

TEST(SecureMode, NoNumberForAListThatDoesNotExist) {
  struct Case {
    std::string command;
    std::function<void(const ScratchDir&)> setup;
    std::string list;  // as the answer names it
  };
  const std::vector<Case> cases = {
      {"subscribe news", [](const ScratchDir&) {}, "NEWS"},
      {"subscribe news", [](const ScratchDir& d) { d.make_dir("NEWS.ML"); }, "NEWS"},
      {"subscribe", [](const ScratchDir&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ScratchDir dir;
    dir.write("FANS.ML", "");
    c.setup(dir);
    dir.request(kSender, c.command + "\n");
    RunResult r = dir.run({}, kSecure);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("FUNCTION.REP"),
              opening(c.command) + crlf("Could not access mailing list \"" + c.list + "\".\n"));
    EXPECT_FALSE(dir.exists("quorimal.con"));
    EXPECT_FALSE(dir.exists("QUORIMAL.KEY")) << "no key is made for nothing";
  }
}

// SUBSCRIBE when quorimal.con already holds records: a record of this list
// and address from the last 24 hours that verifies is shown again, and
// nothing is appended; anything else leaves room for a new number.
TEST(SecureMode, OneNumberADayForAListAndAnAddress) {
  const std::time_t now = std::time(nullptr);
  const std::string today = keyed_record(kKey, "FANS", kSender, now - 3600);
  const std::string today_capitals = keyed_record(kKey, "FANS", "Joe@Example.COM", now - 3600);
  struct Case {
    std::string name;
    std::string records;
    std::string shown;      // the record whose number is shown again; empty: a new one
    std::string uses = "";  // QUORIMAL.USE, when not empty
  };
  const std::vector<Case> cases = {
      {"an hour ago", today, today},
      // It would confirm nothing.
      {"an hour ago, and it has confirmed", today, "",
       number_of(today) + " " + std::to_string(now - 3600) + "\r\n"},
      {"an eight-digit record of an earlier version an hour ago",
       record("FANS", kSender, now - 3600,
              keyed(kKey, "FANS " + kSender + " " + std::to_string(now - 3600), 8)),
       ""},
      {"an hour ahead of the clock", keyed_record(kKey, "FANS", kSender, now + 3600),
       keyed_record(kKey, "FANS", kSender, now + 3600)},
      {"two days ahead of the clock", keyed_record(kKey, "FANS", kSender, now + 2 * kDay), ""},
      {"an hour ago, the address in other capitals", today_capitals, today_capitals},
      {"an hour ago, among others",
       keyed_record(kKey, "NEWS", kSender, now - 60) + today +
           keyed_record(kKey, "FANS", "ann@example.org", now - 60),
       today},
      {"two days ago", keyed_record(kKey, "FANS", kSender, now - 2 * kDay), ""},
      {"another list", keyed_record(kKey, "NEWS", kSender, now - 60), ""},
      {"another address", keyed_record(kKey, "FANS", "ann@example.org", now - 60), ""},
      {"a line that does not verify", record("FANS", kSender, now - 60, "0badcafe"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("FANS.ML", "");
    dir.write("NEWS.ML", "");
    write_key(dir, kKey);
    dir.write("quorimal.con", c.records);
    if (!c.uses.empty()) dir.write("QUORIMAL.USE", c.uses);
    dir.request(kSender, "subscribe fans\n");
    EXPECT_EQ(dir.run({}, kSecure).status, 0);
    const std::string content = dir.read("quorimal.con");
    ASSERT_TRUE(content.starts_with(c.records)) << content;
    const std::string added = content.substr(c.records.size());
    if (!c.shown.empty()) {
      EXPECT_EQ(added, "");
    }
    const std::string& shown = c.shown.empty() ? added : c.shown;
    ASSERT_GE(shown.size(), 18u);
    const std::string number = number_of(shown);
    EXPECT_EQ(dir.read("FUNCTION.REP"), opening("subscribe fans") + number_reply("FANS", number));
    if (c.shown.empty()) {
      EXPECT_EQ(added.substr(0, 5 + kSender.size()), "FANS " + kSender);
      EXPECT_EQ(added.find("\r\n"), added.size() - 2) << "one record added: " << added;
      EXPECT_NE(added, c.records);
    }
  }
}

// QUORIMAL.USE stays short: past its size it is rewritten without the uses
// of expired numbers and, while too many remain, the oldest; its first line
// then voids every number issued before the oldest use it kept.
TEST(SecureMode, TheRecordOfUsesStaysShort) {
  const std::time_t now = std::time(nullptr);
  std::string uses;
  char line[64];
  for (int i = 0; i < 10000; ++i) {  // numbers long expired
    std::snprintf(line, sizeof line, "%016x %lld\r\n", i, static_cast<long long>(now - 30 * kDay));
    uses += line;
  }
  for (int i = 0; i < 9000; ++i) {  // numbers of the last hours
    std::snprintf(line, sizeof line, "%016x %lld\r\n", 0x100000 + i,
                  static_cast<long long>(now - 3600 - i));
    uses += line;
  }
  ASSERT_GT(uses.size(), 512u * 1024);
  ScratchDir dir;
  dir.write("FANS.ML", "");
  write_key(dir, kKey);
  dir.write("QUORIMAL.USE", uses);
  const std::string fresh = keyed_record(kKey, "FANS", kSender, now - 60);
  const std::string older = keyed_record(kKey, "FANS", "ann@example.org", now - 5 * kDay);
  const std::string newer = keyed_record(kKey, "FANS", "bob@example.org", now - 120);
  dir.write("quorimal.con", older + newer + fresh);

  dir.request(kSender, "confirm " + number_of(fresh) + "\n");
  EXPECT_EQ(dir.run({}, kSecure).status, 0);
  EXPECT_EQ(dir.read("FANS.ML"), kSender + "\r\n");
  const std::string kept = dir.read("QUORIMAL.USE");
  EXPECT_LT(kept.size(), 512u * 1024);
  ASSERT_TRUE(kept.starts_with("* ")) << kept.substr(0, 100);
  std::size_t lines = 0;
  for (char c : kept) lines += c == '\n';
  EXPECT_EQ(lines, 1u + 8192u);
  EXPECT_NE(kept.find(number_of(fresh) + " " + std::to_string(now - 60) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(kept.find(std::string(15, '0') + "1 "), std::string::npos) << "an expired use stayed";

  // Issued before the oldest use kept: void. Issued after it: confirms.
  dir.request(kSender, "confirm " + number_of(older) + "\nconfirm " + number_of(newer) + "\n");
  EXPECT_EQ(dir.run({}, kSecure).status, 0);
  EXPECT_EQ(dir.read("FANS.ML"), "bob@example.org\r\n" + kSender + "\r\n");
}

TEST(SecureMode, ARepeatInTheSameOrTheNextRunShowsTheFirstNumber) {
  ScratchDir dir;
  dir.write("FANS.ML", "");
  dir.request(kSender, "subscribe fans\nsubscribe fans\n");
  EXPECT_EQ(dir.run({}, kSecure).status, 0);
  const std::string number = only_number(dir);
  const std::string content = dir.read("quorimal.con");
  EXPECT_EQ(dir.read("FUNCTION.REP"), opening("subscribe fans") + number_reply("FANS", number) +
                                          quote_line("subscribe fans") +
                                          number_reply("FANS", number));
  dir.request(kSender, "");
  EXPECT_EQ(dir.run({"SUB", "FANS"}, kSecure).status, 0);
  EXPECT_EQ(dir.read("quorimal.con"), content);
  EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + number_reply("FANS", number));
}

// A key file that is there but cannot serve stops every number, and stays:
// one of another size or kind, one that is no secret (others may read or
// write it, or another user could have put it there), and one that is no key.
TEST(SecureMode, AKeyFileThatCannotServeIsRefusedNotReplaced) {
  const std::time_t now = std::time(nullptr);
  const std::string records = keyed_record(kKey, "FANS", kSender, now - 60);
  const std::string number = number_of(records);
  struct Case {
    std::string name;
    std::function<void(const ScratchDir&)> setup;
    std::string problem;
  };
  auto key_with_mode = [](const std::string& bytes, mode_t mode) {
    return [bytes, mode](const ScratchDir& d) {
      write_key(d, bytes);
      ASSERT_EQ(::chmod(d.file("QUORIMAL.KEY").c_str(), mode), 0);
    };
  };
  std::vector<Case> cases = {
      {"directory", [](const ScratchDir& d) { d.make_dir("QUORIMAL.KEY"); }, "not a regular file"},
      {"one byte short", key_with_mode(kKey.substr(1), 0600), "not 32 bytes long"},
      {"with a line end", key_with_mode(kKey + "\n", 0600), "not 32 bytes long"},
      {"empty", key_with_mode("", 0600), "not 32 bytes long"},
      {"symbolic link to the right key",
       [](const ScratchDir& d) {
         d.write("elsewhere", kKey);
         ASSERT_EQ(::symlink("elsewhere", d.file("QUORIMAL.KEY").c_str()), 0);
       },
       "a symbolic link"},
      {"hard link to the right key",
       [](const ScratchDir& d) {
         write_key(d, kKey);
         ASSERT_EQ(::link(d.file("QUORIMAL.KEY").c_str(), d.file("elsewhere").c_str()), 0);
       },
       "a file with more than one link"},
      {"readable by all (0644)", key_with_mode(kKey, 0644),
       "readable or writable by group or others"},
      {"writable by the group (0620)", key_with_mode(kKey, 0620),
       "readable or writable by group or others"},
      {"readable and writable by all (0666)", key_with_mode(kKey, 0666),
       "readable or writable by group or others"},
      {"all zero bytes", key_with_mode(std::string(32, '\0'), 0600), "all zero bytes"},
  };
  // The directory and the run are root's here: a key of another user is no
  // secret of theirs.
  if (::geteuid() == 0) {
    cases.push_back({"owned by another user",
                     [](const ScratchDir& d) {
                       write_key(d, kKey);
                       ASSERT_EQ(::chown(d.file("QUORIMAL.KEY").c_str(), 12345, 12345), 0);
                     },
                     "owned by another user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("FANS.ML", "");
    c.setup(dir);
    struct stat before {};
    ASSERT_EQ(::lstat(dir.file("QUORIMAL.KEY").c_str(), &before), 0);
    const std::string key_bytes = dir.read("QUORIMAL.KEY");
    const std::string complaint = "Confirmation key file QUORIMAL.KEY unusable: " + c.problem +
                                  ". No confirmation numbers are issued or accepted.\n";

    dir.request(kSender, "subscribe fans\n");
    RunResult r = dir.run({}, kSecure);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner() + complaint);
    EXPECT_EQ(dir.read("FUNCTION.REP"), opening("subscribe fans") + crlf(kNoConfirmationFile));
    EXPECT_FALSE(dir.exists("quorimal.con"));

    // Not even a number made under the key the file ought to hold confirms.
    dir.write("quorimal.con", records);
    dir.request(kSender, "confirm " + number + "\n");
    r = dir.run({}, kSecure);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner() + complaint);
    EXPECT_EQ(dir.read("FUNCTION.REP"), opening("confirm " + number) + not_found(upper(number)));
    EXPECT_EQ(dir.read("FANS.ML"), "");

    struct stat after {};
    ASSERT_EQ(::lstat(dir.file("QUORIMAL.KEY").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(dir.read("QUORIMAL.KEY"), key_bytes);
    EXPECT_FALSE(dir.exists("QUORIMAL.K$$"));
  }
}

TEST(SecureMode, AKeyFileTheRunCannotReadIsRefused) {
  ScratchDir dir;
  dir.write("FANS.ML", "");
  dir.write("QUORIMAL.KEY", kKey);
  ASSERT_EQ(::chmod(dir.file("QUORIMAL.KEY").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  dir.request(kSender, "subscribe fans\n");
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir.file("QUORIMAL.KEY").c_str(), 0), 0);
  }
  // A root run reads every file: the run drops to an ordinary user, who
  // does not own the key.
  RunResult r = run_program({.dir = dir.path(), .env = kSecure, .as_nobody = true});
  if (r.status == kCannotDropPrivileges || r.status == kCannotEnterDirectory)
    GTEST_SKIP() << "cannot run quorimal as an unprivileged user here";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, banner() +
                       "Confirmation key file QUORIMAL.KEY unusable: Permission denied. No "
                       "confirmation numbers are issued or accepted.\n");
  EXPECT_EQ(dir.read("FUNCTION.REP"), opening("subscribe fans") + crlf(kNoConfirmationFile));
  EXPECT_FALSE(dir.exists("quorimal.con"));
  EXPECT_EQ(dir.read("QUORIMAL.KEY"), kKey);
}

}  // namespace
}  // namespace quorimal_test
