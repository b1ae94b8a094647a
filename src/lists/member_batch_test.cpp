// update_members over generated lists, judged by a model written apart from
// it: the change for many addresses in one rewrite is the change SUBSCRIBE
// or UNSUBSCRIBE makes for each (membership_properties.h reads the lists the
// same way), and import's change keeps every member's line as it stands.
#include "lists/member_batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lists/membership_properties.h"
#include "platform/real_directory.h"
#include "support/scratch_dir.h"

namespace quorimal {
namespace {

class MemberBatch : public ::testing::Test {
 protected:
  // The outcome of a change, made as an operator's command makes it, on
  // the directory seen afresh.
  struct Outcome {
    int error = 0;
    std::vector<bool> was_member;
  };
  static Outcome update(std::string_view list, const std::vector<std::string>& addresses,
                        BatchChange change) {
    RealDirectory dir;
    Outcome outcome;
    Error error;
    if (!update_members(dir, list, addresses, change, outcome.was_member, &error))
      outcome.error = error.number;
    return outcome;
  }
  static int count(std::string_view list, std::uint64_t& members) {
    RealDirectory dir;
    Error error;
    return count_members(dir, list, members, &error) ? 0 : error.number;
  }

  static void write(const std::string& content) {
    std::ofstream("FANS.ML", std::ios::binary | std::ios::trunc) << content;
  }
  static std::string read() {
    std::ifstream f("FANS.ML", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  static bool matches_any(const std::string& line, const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses)
      if (equal_ignoring_case(line, address)) return true;
    return false;
  }

  // What the list must hold after the change, as CR LF lines.
  static std::string expected(const std::string& before, const std::vector<std::string>& addresses,
                              BatchChange change) {
    std::vector<std::string> old;
    for (std::string& line : text_lines(before))
      if (!line.empty()) old.push_back(std::move(line));
    std::string out;
    for (const std::string& address : addresses) {
      const bool member = [&] {
        for (const std::string& line : old)
          if (equal_ignoring_case(line, address)) return true;
        return false;
      }();
      if (change == BatchChange::kSubscribe || (change == BatchChange::kAddMissing && !member))
        out += address + "\r\n";
    }
    for (const std::string& line : old)
      if (change == BatchChange::kAddMissing || !matches_any(line, addresses)) out += line + "\r\n";
    return out;
  }

  quorimal_test::ScratchDir dir_;
  quorimal_test::InDirectory here_{dir_.path()};
};

// Lists that mix the addresses in other case, near misses, empty lines, CR
// bytes, NUL and high bytes, lines longer than any address, a Ctrl-Z and a
// missing last line feed.
class Lists {
 public:
  explicit Lists(unsigned seed) : random_(seed) {}

  std::vector<std::string> addresses() {
    std::vector<std::string> out;
    for (std::size_t n = 1 + pick(4); out.size() < n;) {
      std::string address = "a" + std::to_string(pick(8)) + "@Example.org";
      bool repeated = false;
      for (const std::string& known : out) repeated |= equal_ignoring_case(known, address);
      if (!repeated) out.push_back(address);
    }
    return out;
  }

  // A line longer than an address can be comes about once in `long_odds`
  // lines of its kind.
  std::string list(const std::vector<std::string>& addresses, std::size_t lines,
                   std::size_t long_odds) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
      text += line(addresses[pick(addresses.size())], long_odds);
      text += pick(8) == 0 ? "\n" : "\r\n";
    }
    if (pick(4) == 0) text += line(addresses[0], long_odds);  // no line feed at the end
    if (pick(10) == 0) text += "\x1a" + addresses[0] + "\r\n";
    return text;
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  std::string line(const std::string& address, std::size_t long_odds) {
    switch (pick(14)) {
      case 0:
        return address;
      case 1: {
        std::string other = address;
        for (char& c : other) c = pick(2) ? upper_ascii(c) : fold_ascii(c);
        return other;
      }
      case 2:
        return address + " ";
      case 3:
        return "";
      case 4: {
        std::string with_cr = address;
        with_cr.insert(pick(with_cr.size() + 1), "\r");
        return with_cr;
      }
      case 5:
        return std::string("nul\0byte@example.org", 20);
      case 6:
        return "h\xe9l\xe8ne@example.org";
      case 7:
        return std::string(pick(long_odds) == 0 ? 70000 + pick(300000) : pick(600), 'm') +
               "@example.org";
      default:
        return "member" + std::to_string(pick(100000)) + "@example.net";
    }
  }

  std::mt19937 random_;
};

TEST_F(MemberBatch, MakesTheChangeOfEachAddressInOneRewrite) {
  Lists generate(20261217);
  for (int round = 0; round < 120; ++round) {
    const std::vector<std::string> addresses = generate.addresses();
    // Some lists are several times the read buffer, so that lines are cut
    // by the reads at every kind of place.
    const bool large = round % 40 == 0;
    const std::string before = generate.list(addresses, large ? 40000 : 12, large ? 400 : 3);
    for (BatchChange change :
         {BatchChange::kSubscribe, BatchChange::kUnsubscribe, BatchChange::kAddMissing}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", change " +
                   std::to_string(static_cast<int>(change)));
      write(before);
      const Outcome result = update("fans", addresses, change);
      ASSERT_EQ(result.error, 0);
      const std::string after = read();
      const std::string want = expected(before, addresses, change);
      // When every address is a member, import has nothing to rewrite.
      const bool untouched =
          change == BatchChange::kAddMissing && want == expected(before, {}, change);
      ASSERT_TRUE(after == (untouched ? before : want))
          << "from:\n"
          << (before.size() < 4096 ? before : "(a large list)");
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        bool member = false;
        for (const std::string& line : text_lines(before))
          member |= equal_ignoring_case(line, addresses[i]);
        EXPECT_EQ(result.was_member[i], member) << addresses[i];
      }
      struct stat st {};
      ASSERT_NE(::lstat("QUORIMAL.$$$", &st), 0) << "the work file remains";
    }
  }
}

// Whatever is refused leaves the list as it was, and no list is ever made.
TEST_F(MemberBatch, RefusesWithoutTouchingTheList) {
  const std::string before = "ann@example.org\n\nbob@example.org\n";
  const struct {
    const char* name;
    std::vector<std::string> addresses;
    BatchChange change;
    int error;
  } cases[] = {
      {"two mailboxes", {"cy@example.org", "a@b, c@d"}, BatchChange::kSubscribe, EINVAL},
      {"a command", {"|/bin/sh@example.org"}, BatchChange::kAddMissing, EINVAL},
      {"no at sign", {"ann"}, BatchChange::kUnsubscribe, EINVAL},
      {"the same twice", {"cy@example.org", "CY@example.org"}, BatchChange::kSubscribe, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(before);
    EXPECT_EQ(update("FANS", c.addresses, c.change).error, c.error);
    EXPECT_EQ(read(), before);
  }
  EXPECT_EQ(update("BIRDERS", {"cy@example.org"}, BatchChange::kSubscribe).error, ENOENT);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"FANS.ML"});
}

// An import that finds every address there already writes nothing: the file
// is the very same.
TEST_F(MemberBatch, AddsNothingWhenAllAreMembers) {
  write("Ann@Example.org\n\nbob@example.org");
  struct stat before {};
  ASSERT_EQ(::stat("FANS.ML", &before), 0);
  const Outcome result =
      update("FANS", {"ann@example.org", "BOB@example.org"}, BatchChange::kAddMissing);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.was_member, (std::vector<bool>{true, true}));
  struct stat after {};
  ASSERT_EQ(::stat("FANS.ML", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read(), "Ann@Example.org\n\nbob@example.org");
}

TEST_F(MemberBatch, CountsTheLinesThatAreNotEmpty) {
  write("a@b\r\n\r\n" + std::string(100000, 'x') + "\nc@d");
  std::uint64_t members = 0;
  EXPECT_EQ(MemberBatch::count("fans", members), 0);
  EXPECT_EQ(members, 3u);
  EXPECT_EQ(MemberBatch::count("none", members), ENOENT);
}

}  // namespace
}  // namespace quorimal
