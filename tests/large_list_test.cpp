// End-to-end: a list that spans many read buffers. Lines already in CR LF
// form go through in whole stretches, all others one by one; the result must
// not depend on which way a line took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "harness.h"

namespace quorimal_test {
namespace {

const std::string kSender = "Joe.Bloggs@Example.com";

// About a megabyte of CR LF lines with, here and there, what a stretch
// cannot take: the sender in other case, empty lines, bare LF, stray CRs, a
// near miss, and no line feed at the end.
std::string big_list() {
  std::string text;
  for (int i = 0; i < 40000; ++i) {
    switch (i % 997) {
      case 5:
        text += "joe.bloggs@example.COM\r\n";
        break;
      case 90:
        text += "\r\n";
        break;
      case 200:
        text += "member" + std::to_string(i) + "@example.org\n";
        break;
      case 310:
        text += "Joe.Bloggs@Example.com \r\n";
        break;
      case 420:
        text += "JOE.BLOGGS@\rEXAMPLE.COM\r\n";
        break;
      case 530:
        text += "member" + std::to_string(i) + "@exa\rmple.org\r\r\n";
        break;
      case 640:
        text += "\n\r\n";
        break;
      default:
        text += "member" + std::to_string(i) + "@example.org\r\n";
        break;
    }
  }
  return text + "last@example.org";
}

// The list as an update must leave it, worked out line by line.
std::string expected_after(const std::string& before, bool subscribe) {
  std::string after = subscribe ? kSender + "\r\n" : "";
  std::string line;
  auto end_line = [&] {
    bool matches = line.size() == kSender.size();
    for (std::size_t i = 0; matches && i < line.size(); ++i)
      matches = std::tolower(static_cast<unsigned char>(line[i])) ==
                std::tolower(static_cast<unsigned char>(kSender[i]));
    if (!line.empty() && !matches) after += line + "\r\n";
    line.clear();
  };
  for (char c : before) {
    if (c == '\n')
      end_line();
    else if (c != '\r')
      line += c;
  }
  end_line();
  return after;
}

// Where two lists part, as "line N: ..." for both; empty when they are equal.
// A plain comparison would print a megabyte.
std::string first_difference(const std::string& got, const std::string& expected) {
  if (got == expected) return {};
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  std::size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  auto excerpt = [&](const std::string& text) { return "\"" + text.substr(line_start, 60) + "\""; };
  return "line " +
         std::to_string(std::count(expected.begin(), expected.begin() + line_start, '\n') + 1) +
         ": got " + excerpt(got) + ", expected " + excerpt(expected);
}

std::string without_carriage_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

TEST(LargeList, CrLfAndBareLfListsGiveTheSameBytes) {
  const std::string crlf_list = big_list();
  for (const char* command : {"SUB", "UNS"}) {
    const bool subscribe = command == std::string("SUB");
    const std::string expected = expected_after(crlf_list, subscribe);
    for (const std::string& before : {crlf_list, without_carriage_returns(crlf_list)}) {
      ScratchDir dir;
      dir.write("BIG.ML", before);
      dir.request(kSender, "");
      RunResult result = dir.run({command, "BIG"});
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(first_difference(dir.read("BIG.ML"), expected), "")
          << command << (before == crlf_list ? " with CR LF lines" : " with bare LF lines");
      EXPECT_NE(
          dir.read("FUNCTION.REP")
              .find(subscribe ? "List BIG:  Already subscribed." : "List BIG:  Unsubscribed."),
          std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quorimal_test
