/*
 * Checks the bounded reader against real files in a scratch directory, and the layout of an
 * appended note. The fixture only works out the path, so each test puts there what it needs: the
 * table writes one content after another, the link test plants a symlink. The note test needs no
 * file and runs without the fixture.
 */
#include "gateway/reply_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/scratch_dir.h"

namespace quorimal::gateway {
namespace {

class ReplyFile : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_ + "/FUNCTION.REP"; }
  void write(const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is in the file
    // before it is read; binary mode keeps CR LF as given.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
  }
  // Declared before dir_, which is initialised from it: members are set up in the order they
  // stand.
  quorimal_test::ScratchDir scratch_;
  std::string dir_ = scratch_.path();
  std::string path_;
};

// Whatever quorimal writes, no more than the bound is read, and a cut
// falls at a line end so that no answer is left half a line long.
TEST_F(ReplyFile, IsReadUpToTheBoundAndCutAtALineEnd) {
  const std::string line = "List FANS:  Subscribed.\r\n";  // 25 bytes
  // With a bound of 50, 51 bytes keep exactly 50, because the line end at index 49 still lies
  // within the bound.
  const struct {
    const char* name;
    std::string content;
    std::size_t max;
    std::string text;
    bool cut;
  } cases[] = {
      {"fits", line + line, 50, line + line, false},
      {"empty", "", 50, "", false},
      {"one byte over", line + line + "x", 50, line + line, true},
      {"cut inside a line", line + line + line, 60, line + line, true},
      {"a line longer than the bound", std::string(100, 'x'), 60, std::string(60, 'x'), true},
      {"large", std::string(3 << 20, 'y'), 1 << 20, std::string(1 << 20, 'y'), true},
  };
  for (const auto& c : cases) {
    write(c.content);
    ReplyText reply;
    ASSERT_TRUE(read_reply_file(path_.c_str(), c.max, reply, nullptr)) << c.name;
    EXPECT_EQ(reply.text, c.text) << c.name;
    EXPECT_EQ(reply.cut, c.cut) << c.name;
  }
}

TEST_F(ReplyFile, IsNeverReadThroughALink) {
  const std::string secret = dir_ + "/secret";
  std::ofstream(secret) << "root's secret\n";
  // The target exists, so the failure below comes from the link and not from a missing file.
  ASSERT_EQ(::symlink(secret.c_str(), path_.c_str()), 0);
  ReplyText reply;
  Error error;
  EXPECT_FALSE(read_reply_file(path_.c_str(), 1000, reply, &error));
  EXPECT_EQ(error.number, ELOOP);
  EXPECT_NE(error.text.find("it is a symbolic link"), std::string::npos) << error.text;
  EXPECT_EQ(reply.text, "");
}

TEST(ReplyNote, IsOneLineAfterAnEmptyLine) {
  std::string body = "Thank you.\n";
  append_reply_note(body, commands_cut_note(25));
  EXPECT_EQ(body,
            "Thank you.\n\nOnly the first 25 command lines of your request were read; the rest "
            "was not processed.\n");
  std::string unterminated = "x";
  append_reply_note(unterminated, "note");
  EXPECT_EQ(unterminated, "x\n\nnote\n");
}

}  // namespace
}  // namespace quorimal::gateway
