// The whole-file read and the crash-safe replace both programs' files go
// through.
#include "common/file_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/scratch_dir.h"

namespace quorimal {
namespace {

TEST(ReadFile, KeepsOneByteMoreThanTheBoundAndNeverFollowsALink) {
  quorimal_test::ScratchDir dir;
  dir.write("small", "abc");
  dir.write("large", std::string(70000, 'x'));
  std::string text;
  ASSERT_TRUE(read_file(dir.file("small").c_str(), 3, text));
  EXPECT_EQ(text, "abc");
  ASSERT_TRUE(read_file(dir.file("large").c_str(), 65536, text));
  EXPECT_EQ(text.size(), 65537u) << "a longer file is told by one byte more";
  ASSERT_EQ(::symlink(dir.file("small").c_str(), dir.file("link").c_str()), 0);
  EXPECT_FALSE(read_file(dir.file("link").c_str(), 100, text));
  EXPECT_EQ(errno, ELOOP);

  // A pipe's writer sees its input taken, however long.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_TRUE(write_all(pipe_ends[1], "0123456789", 10));
  ::close(pipe_ends[1]);
  text.clear();
  ASSERT_TRUE(read_to_end(pipe_ends[0], 4, text, true));
  EXPECT_EQ(text, "01234");
  char rest;
  EXPECT_EQ(::read(pipe_ends[0], &rest, 1), 0) << "drained";
  ::close(pipe_ends[0]);
}

TEST(ReplaceFileContent, LeavesTheOldOrTheNewContentAndNoWorkFile) {
  quorimal_test::ScratchDir dir;
  const std::string target = dir.file("STATE");
  const std::string work = dir.file("STATE.new");
  dir.write("STATE", "old\n");
  dir.write("STATE.new", "stale work file of a run that died\n");
  ASSERT_TRUE(replace_file_content(target.c_str(), work.c_str(), "new\n", 0640));
  EXPECT_EQ(dir.read("STATE"), "new\n");
  EXPECT_FALSE(dir.exists("STATE.new"));

  // A work file that cannot be made (a directory in its place) changes
  // nothing.
  dir.make_dir("STATE.new");
  EXPECT_FALSE(replace_file_content(target.c_str(), work.c_str(), "newer\n", 0640));
  EXPECT_EQ(dir.read("STATE"), "new\n");
}

}  // namespace
}  // namespace quorimal
