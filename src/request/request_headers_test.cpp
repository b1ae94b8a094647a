// The header block: take_header on single lines, read_request_headers on
// whole request files (the sender address and where the body begins).
#include "request/request_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/run_state.h"
#include "platform/real_directory.h"
#include "platform/text_reader.h"
#include "support/scratch_dir.h"

namespace quorimal {
namespace {

constexpr const char* kHeader = "Apparently-From:";

TEST(TakeHeader, SetsTheValueOfAMatchingLineOnly) {
  struct Case {
    std::string line;
    std::string expected;  // the destination afterwards; it held "before"
  };
  std::vector<Case> cases = {
      {"Apparently-From: joe@x", "joe@x"},
      {"Apparently-From:joe@x", "joe@x"},
      {"Apparently-From:   joe@x  ", "joe@x  "},  // trailing blanks kept
      {"Apparently-From:\tjoe@x", "\tjoe@x"},     // a tab is not skipped
      {"Apparently-From: \t joe@x", "\t joe@x"},
      {"Apparently-From: Joe <joe@x> (c)", "Joe <joe@x> (c)"},
      {"Apparently-From:", ""},  // empty value: the destination becomes empty
      {"Apparently-From:    ", ""},
      {"Apparently-From:: x", ": x"},
      {"Apparently-From:x: y", "x: y"},
      {"apparently-from: joe@x", "before"},
      {"APPARENTLY-FROM: joe@x", "before"},
      {" Apparently-From: joe@x", "before"},
      {"Apparently-From joe@x", "before"},
      {"Apparently-Fro", "before"},
      {"", "before"},
      {"From: joe@x", "before"},
  };
  for (const Case& c : cases) {
    std::string destination = "before";
    take_header(kHeader, c.line, destination);
    EXPECT_EQ(destination, c.expected) << testing::PrintToString(c.line);
  }
}

TEST(TakeHeader, ValueIsCutTo255Characters) {
  std::string value(1006, 'v');
  value[254] = 'L';
  value[255] = 'X';
  std::string destination;
  take_header(kHeader, "Apparently-From: " + value, destination);
  EXPECT_EQ(destination.size(), kMaxSenderLength);
  EXPECT_EQ(destination, value.substr(0, 255));
}

// Reads the header block of a request file and reports the sender and the
// first line that the body reader would get.
class ReadRequestHeaders : public ::testing::Test {
 protected:
  struct Outcome {
    std::string sender;
    std::string next;  // the next line of at most 255 characters, or "<end>"
  };

  Outcome read(const std::string& content) {
    dir_.write("FUNCTION.REQ", content);
    RealDirectory real;
    TextReader request;
    EXPECT_TRUE(request.open(real, dir_.file("FUNCTION.REQ").c_str()));
    Outcome o{read_request_headers(request), "<end>"};
    char line[256];
    if (!request.at_end() && request.read_line(line, sizeof line)) o.next = line;
    return o;
  }

  quorimal_test::ScratchDir dir_;
};

TEST_F(ReadRequestHeaders, SenderAndBodyStart) {
  struct Case {
    std::string name;
    std::string request;
    std::string sender;
    std::string next;
  };
  const std::string pad1022 = "X-Pad: " + std::string(1022 - 7, 'p');
  const std::string long_value(1100, 'w');
  std::vector<Case> cases = {
      {"empty file", "", "", "<end>"},
      {"first line empty", "\nApparently-From: a@b\n\nhelp\n", "", "Apparently-From: a@b\n"},
      {"plain", "From: x\nApparently-From: a@b\nSubject: y\n\nhelp\n", "a@b", "help\n"},
      {"last one wins", "Apparently-From: a@b\nApparently-From: c@d\n\nhelp\n", "c@d", "help\n"},
      {"second one empty", "Apparently-From: a@b\nApparently-From:\n\nhelp\n", "", "help\n"},
      {"only in the body", "From: x\n\nApparently-From: a@b\n", "", "Apparently-From: a@b\n"},
      {"line of blanks is no end", "Apparently-From: a@b\n  \nX: y\n\nhelp\n", "a@b", "help\n"},
      {"continuation lines skipped", "Apparently-From: a@b\n Apparently-From: c@d\n\nhelp\n", "a@b",
       "help\n"},
      {"no empty line", "Apparently-From: a@b\nhelp\n", "a@b", "<end>"},
      {"no line end at all", "Apparently-From: a@b", "a@b", "<end>"},
      {"CR LF", "Apparently-From: a@b\r\n\r\nhelp\r\n", "a@b", "help\n"},
      {"CR alone inside", "Appar\rently-From: a@\rb\r\n\r\nhelp\r\n", "a@b", "help\n"},
      {"Ctrl-Z in the block", "Apparently-From: a@b\nX\x1a\nApparently-From: c@d\n\nhelp\n", "a@b",
       "<end>"},
      {"NUL ends a line's text", std::string("Apparently-From: a@b\0junk\n\nhelp\n", 32), "a@b",
       "help\n"},
      {"1022 characters: the line feed is an empty line",
       "Apparently-From: a@b\n" + pad1022 + "\nhelp\n\n", "a@b", "help\n"},
      {"1021 characters", "Apparently-From: a@b\n" + pad1022.substr(1) + "\nhelp\n\nquit\n", "a@b",
       "quit\n"},
      {"value beyond a piece, cut to 255", "Apparently-From: " + long_value + "\n\nhelp\n",
       long_value.substr(0, 255), "help\n"},
      // Each piece of a longer line is a line of its own: the second one
      // begins with the header name.
      {"header name at a piece boundary", std::string(1022, 'x') + "Apparently-From: a@b\n\nhelp\n",
       "a@b", "help\n"},
      {"header name past a piece boundary",
       std::string(1021, 'x') + "Apparently-From: a@b\n\nhelp\n", "", "help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = read(c.request);
    EXPECT_EQ(o.sender, c.sender);
    EXPECT_EQ(o.next, c.next);
  }
}

}  // namespace
}  // namespace quorimal
