// update_membership over many generated lists: whatever the list holds and
// whoever the sender is, the new list holds exactly what
// membership_properties.h says, and no work file remains.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lists/membership.h"
#include "lists/membership_properties.h"
#include "platform/real_directory.h"
#include "platform/text_writer.h"
#include "support/scratch_dir.h"

namespace quorimal {
namespace {

// Runs each test in a fresh scratch directory, then goes back.
class MembershipProperty : public ::testing::Test {
 protected:
  static void write(const std::string& content) {
    std::ofstream("FUZZ.ML", std::ios::binary | std::ios::trunc) << content;
  }
  static std::string read() {
    std::ifstream f("FUZZ.ML", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }

  // Updates FUZZ.ML holding `before` and returns the broken property, or an
  // empty text.
  static std::string update(const std::string& before, const std::string& sender,
                            bool unsubscribe) {
    write(before);
    RealDirectory dir;  // afresh, as for a run
    TextWriter reply;
    if (!reply.open_truncate(dir, "REPLY.TXT")) return "cannot open the reply file";
    update_membership(dir, reply, "FUZZ", sender,
                      unsubscribe ? Change::kUnsubscribe : Change::kSubscribe);
    std::string problem = check_list_update(before, sender, unsubscribe, read());
    struct stat st {};
    if (problem.empty() && ::lstat("QUORIMAL.$$$", &st) == 0) problem = "the work file remains";
    return problem;
  }

 private:
  quorimal_test::ScratchDir dir_;
  quorimal_test::InDirectory here_{dir_.path()};
};

// Generates list files that mix the sender in other letter cases, near
// misses, empty lines, CR LF and bare CR, NUL, bytes above 127, a Ctrl-Z,
// and a missing last line feed.
class ListGenerator {
 public:
  explicit ListGenerator(unsigned seed) : random_(seed) {}

  std::string sender() {
    static const std::vector<std::string> senders{"alice@example.org",
                                                  "Bob.Smith@Example.COM",
                                                  "j\xfcrgen@b\xe4\x63ker.example",
                                                  "a@b",
                                                  "x y@z ",
                                                  "no-at-sign",
                                                  "",
                                                  "tab\t@example.org"};
    return senders[pick(senders.size())];
  }

  // At most `max_lines` lines. A `stored` list has mostly CR LF line ends,
  // as in a list the program wrote, with the odd bare LF among them.
  std::string list(const std::string& sender, std::size_t max_lines = 12, bool stored = false) {
    std::string text;
    std::size_t lines = pick(max_lines);
    for (std::size_t i = 0; i < lines; ++i) {
      text += line(sender);
      switch (pick(stored ? 40 : 6)) {
        case 0:
          text += stored ? "\n" : "\r\n";
          break;
        case 1:
          if (i + 1 == lines) break;
          [[fallthrough]];
        default:
          text += stored ? "\r\n" : "\n";
          break;
      }
    }
    if (pick(20) == 0) text += "\x1a" + line(sender) + "\n";
    return text;
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  std::string other_case(std::string text) {
    for (char& c : text)
      if (pick(2) == 0)
        c = (c >= 'a' && c <= 'z')   ? static_cast<char>(c - 32)
            : (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32)
                                     : c;
    return text;
  }

  std::string line(const std::string& sender) {
    switch (pick(12)) {
      case 0:
        return sender;
      case 1:
        return other_case(sender);
      case 2:
        return sender + " ";
      case 3:
        return " " + sender;
      case 4:
        return "";
      case 5: {  // CR bytes anywhere are no part of the line
        std::string s = other_case(sender);
        s.insert(pick(s.size() + 1), "\r");
        return s;
      }
      case 6:
        return std::string("nul\0byte@example.org", 20);
      case 7:
        return "h\xe9l\xe8ne@example.org";
      case 8:
        return std::string(pick(700), 'm') + "@example.org";
      default:
        return "member" + std::to_string(pick(1000)) + "@example.net";
    }
  }

  std::mt19937 random_;
};

TEST_F(MembershipProperty, HoldsForGeneratedLists) {
  ListGenerator generate(20261216);
  for (int round = 0; round < 250; ++round) {
    std::string sender = generate.sender();
    std::string before = generate.list(sender);
    for (bool unsubscribe : {false, true}) {
      std::string problem = update(before, sender, unsubscribe);
      ASSERT_EQ(problem, "") << "round " << round
                             << (unsubscribe ? " unsubscribing " : " subscribing ") << "\""
                             << sender << "\" from:\n"
                             << before;
    }
  }
}

// Lists several times the read buffer's size: lines and CR LF pairs are cut
// by the reads at every kind of place.
TEST_F(MembershipProperty, HoldsForListsLargerThanTheReadBuffer) {
  ListGenerator generate(4711);
  for (int round = 0; round < 6; ++round) {
    std::string sender = generate.sender();
    std::string before = generate.list(sender, 60000, true);
    for (bool unsubscribe : {false, true})
      ASSERT_EQ(update(before, sender, unsubscribe), "")
          << "round " << round << (unsubscribe ? " unsubscribing " : " subscribing ") << sender;
  }
}

// The text's line length counts without CR bytes: a member padded with
// many CRs is still the member, and a line of CRs alone is an empty line.
// These lines are longer than any read buffer of the program as bytes.
TEST_F(MembershipProperty, HoldsForLinesPaddedWithCarriageReturns) {
  const std::string padding(300 * 1024, '\r');
  const std::string lists[] = {
      "bob@example.com\n" + padding + "Alice@Example.org\nbob2@example.com\n",
      "alice@example.org" + padding + "\nbob@example.com\n",
      padding + "\nbob@example.com\n" + padding,
      "bob@example.com\n" + std::string(300 * 1024, 'w') + padding + "\n",
  };
  for (const std::string& before : lists)
    for (bool unsubscribe : {false, true})
      EXPECT_EQ(update(before, "alice@example.org", unsubscribe), "")
          << (unsubscribe ? "unsubscribing" : "subscribing");
}

// A member line longer than any read buffer comes through whole.
TEST_F(MembershipProperty, KeepsLinesLongerThanTheReadBuffer) {
  const std::string before =
      "a@b\n" + std::string(600 * 1024, 'L') + "\n" + "c@d\n" + std::string(256 * 1024, 'E');
  for (bool unsubscribe : {false, true}) EXPECT_EQ(update(before, "A@B", unsubscribe), "");
}

}  // namespace
}  // namespace quorimal
