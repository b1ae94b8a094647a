#include "gateway/request_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/scratch_dir.h"

namespace quorimal::gateway {
namespace {

TEST(CommandText, IsNormalizedForQuorimal) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"crlf", "subscribe fans\r\nquery\r\n", "subscribe fans\nquery\n"},
      {"lone cr", "subscribe fans\rquery", "subscribe fans\nquery\n"},
      {"final line end added", "query", "query\n"},
      {"empty stays empty", "", ""},
      {"nul and ctrl-z dropped", std::string("que\0ry\n\x1aquit\n", 13), "query\nquit\n"},
      {"blank lines kept", "\n\nquery\n", "\n\nquery\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_command_text(c.in), c.out) << c.name;
}

TEST(CommandText, IsCutAtALineEndWhenTooLong) {
  EXPECT_EQ(normalize_command_text("query\nsubscribe fans\nhelp\n", 20), "query\n");
  EXPECT_EQ(normalize_command_text(std::string(50, 'x'), 20), "");
  const std::string big(kMaxCommandText * 3, '\n');
  EXPECT_EQ(normalize_command_text(big).size(), kMaxCommandText);
}

// quorimal reads empty lines as nothing and a long line as one command per
// 255-byte piece; the limit counts the same way, and a cut after a QUIT or
// a signature separator leaves out nothing quorimal would have done.
TEST(CommandText, KeepsAtMostTheConfiguredNumberOfCommandLines) {
  const std::string x300(300, 'x');
  // A table of cases reads best in this order; its padding costs nothing.
  const struct {  // NOLINT(clang-analyzer-optin.performance.Padding)
    const char* name;
    std::string in;
    int max;
    std::string out;
    bool cut;
  } cases[] = {
      {"within the limit", "query\nhelp\n", 3, "query\nhelp\n", false},
      {"exactly the limit", "query\nhelp\n", 2, "query\nhelp\n", false},
      {"over the limit", "a\nb\nc\nd\n", 2, "a\nb\n", true},
      {"empty lines count for nothing", "a\n\n\nb\nc\n", 2, "a\n\n\nb\n", true},
      {"a long line counts per piece", x300 + "\nb\n", 2, x300 + "\n", true},
      {"a long line is cut at a piece", std::string(600, 'y'), 2, std::string(510, 'y') + "\n",
       true},
      {"after quit nothing is lost", "query\n  QUIT\nsub a\nsub b\n", 2, "query\n  QUIT\n", false},
      {"after a signature nothing is lost", "query\n-- \nAnn\nBob\n", 2, "query\n-- \n", false},
  };
  for (const auto& c : cases) {
    const LimitedCommands limited = limit_commands(c.in, c.max);
    EXPECT_EQ(limited.text, c.out) << c.name;
    EXPECT_EQ(limited.cut, c.cut) << c.name;
  }
}

TEST(RequestFile, PutsTheSenderInApparentlyFromAndTheCommandsInTheBody) {
  EXPECT_EQ(request_file_content("ann@example.org", "subscribe fans\n"),
            "Apparently-From: ann@example.org\n\nsubscribe fans\n");
}

TEST(RequestFile, WriteReportsTheFailureWithItsPathAndErrno) {
  Error error;
  EXPECT_FALSE(write_request_file("/nonexistent-dir/FUNCTION.REQ", "x", &error));
  EXPECT_EQ(error.number, ENOENT);
  EXPECT_NE(error.text.find("/nonexistent-dir/FUNCTION.REQ"), std::string::npos);
}

// The request file is never written through a link or into anything but a
// regular file of its own: a device (/dev/full would fail with ENOSPC), a
// FIFO, a directory, a symbolic or a hard link is refused, and nothing it
// points to changes.
TEST(RequestFile, WriteRefusesAnythingButARegularFileOfItsOwn) {
  quorimal_test::ScratchDir scratch;
  const std::string& dir = scratch.path();
  const std::string outside = dir + "/outside";
  { std::ofstream(outside) << "keep\n"; }
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/symlink").c_str()), 0);
  ASSERT_EQ(::link(outside.c_str(), (dir + "/hardlink").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((dir + "/directory").c_str(), 0755), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {"/dev/full", "it is not a regular file"},
      {dir + "/symlink", "it is a symbolic link"},
      {dir + "/hardlink", "it has more than one link"},
      {dir + "/fifo", "/fifo: "},  // no reader: the open fails at once (ENXIO)
      {dir + "/directory", "it is a directory"},
  };
  for (const auto& c : cases) {
    Error error;
    EXPECT_FALSE(write_request_file(c.path, "Apparently-From: eve@example.org\n", &error))
        << c.path;
    EXPECT_NE(error.text.find(c.reason), std::string::npos) << error.text;
  }
  std::ifstream in(outside);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep\n");
}

}  // namespace
}  // namespace quorimal::gateway
