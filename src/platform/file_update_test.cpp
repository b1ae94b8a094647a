// The crash-safe file changes, on real files: what each leaves behind when it
// succeeds and when it fails.
#include "platform/file_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/real_directory.h"
#include "support/scratch_dir.h"

namespace quorimal {
namespace {

using quorimal_test::InDirectory;
using quorimal_test::ScratchDir;

constexpr const char* kWork = kWorkFileName;

// A link reports its own mode, not its target's, and a failed lstat gives 0.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReplaceFile, PutsTheNewContentInPlaceWithTheOldPermissions) {
  ScratchDir dir;
  InDirectory here(dir.path());
  dir.write("LIST", "old\r\n");
  // Differs from the 0600 the work file is created with, so the check below fails unless the mode
  // is carried over.
  ASSERT_EQ(::chmod("LIST", 0640), 0);
  // The work file is created exclusively, so this stale one has to be removed first.
  dir.write(kWork, "left over by a run that died\r\n");
  RealDirectory run;
  EXPECT_EQ(replace_file(run, "LIST",
                         [](TextWriter& out) {
                           out.write("new\n");
                           return true;
                         }),
            0);
  EXPECT_EQ(dir.read("LIST"), "new\r\n");
  EXPECT_EQ(mode_of(dir.file("LIST")), 0640u);
  // The rename used up the work file's name, so only the target remains.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"LIST"});
}

// Each row gets a fresh directory and must end with the same LIST, the listed entries and the
// given errno.
TEST(ReplaceFile, LeavesTheTargetAsItWasWhenAnythingFails) {
  struct Case {
    std::string name;
    std::function<void(const ScratchDir&)> setup;
    // What the callback returns. It sets no errno itself, and replace_file clears errno
    // beforehand, so false comes out as EIO.
    bool content_ok;
    int error;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"the content cannot be made",
       [](const ScratchDir& d) { d.write("LIST", "old\r\n"); },
       false,
       EIO,
       {"LIST"}},
      {"no target", [](const ScratchDir&) {}, true, ENOENT, {}},
      {"the target is a directory",
       [](const ScratchDir& d) { d.make_dir("LIST"); },
       true,
       EISDIR,
       {"LIST"}},
      {"the target is a link",
       [](const ScratchDir& d) {
         d.write("REAL", "old\r\n");
         // The link itself is examined, not REAL behind it: neither regular nor a directory, hence
         // EINVAL.
         ASSERT_EQ(::symlink("REAL", d.file("LIST").c_str()), 0);
       },
       true,
       EINVAL,
       {"LIST", "REAL"}},
      {"the work file is a directory",
       [](const ScratchDir& d) {
         d.write("LIST", "old\r\n");
         // unlink refuses a directory, so the update ends before any new content is written.
         d.make_dir(kWork);
       },
       true,
       EISDIR,
       {"LIST", kWork}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    InDirectory here(dir.path());
    c.setup(dir);
    const std::string before = dir.read("LIST");
    bool called = false;
    RealDirectory run;
    int error = replace_file(run, "LIST", [&](TextWriter& out) {
      called = true;
      out.write("new\n");
      return c.content_ok;
    });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(dir.read("LIST"), before);
    EXPECT_EQ(dir.entries(), c.entries);
    // Only the EIO row reaches the callback; the others stop at the check of the target or at
    // removing the stale work file.
    EXPECT_EQ(called, c.error == EIO);
  }
}

TEST(AppendRecord, AppendsWholeCrLfRecords) {
  ScratchDir dir;
  InDirectory here(dir.path());
  RealDirectory run;
  EXPECT_EQ(append_record(run, "LOG", "one two\n"), 0);
  // The file already ends in a line feed, so no extra line end goes in: 9 bytes and then 7 more.
  EXPECT_EQ(append_record(run, "LOG", "three\n"), 0);
  EXPECT_EQ(dir.read("LOG"), "one two\r\nthree\r\n");
  // A file edited by hand without its last line end: the record starts a
  // line of its own.
  dir.write("EDITED", "by hand");
  // The last byte is 'd', so the text appended is a line end, the record and its own line end: 2 +
  // 6 + 2 bytes after the first 7.
  EXPECT_EQ(append_record(run, "EDITED", "record\n"), 0);
  EXPECT_EQ(dir.read("EDITED"), "by hand\r\nrecord\r\n");
}

TEST(AppendRecord, RefusesWhatIsNoRegularFile) {
  ScratchDir dir;
  ScratchDir elsewhere;
  InDirectory here(dir.path());
  dir.make_dir("DIR");
  // Kept in a second directory, so a write that followed the link would show up there.
  elsewhere.write("target", "outside\r\n");
  ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dir.file("LINK").c_str()), 0);
  RealDirectory run;
  EXPECT_EQ(append_record(run, "DIR", "x\n"), EISDIR);
  EXPECT_EQ(append_record(run, "LINK", "x\n"), ELOOP);
  EXPECT_EQ(elsewhere.read("target"), "outside\r\n");
}

TEST(RemoveFile, AMissingFileCountsAsRemoved) {
  ScratchDir dir;
  InDirectory here(dir.path());
  dir.write("F", "x");
  RealDirectory run;
  EXPECT_EQ(remove_file(run, "F"), 0);
  EXPECT_FALSE(dir.exists("F"));
  // The second removal meets ENOENT, which remove_file turns into success.
  EXPECT_EQ(remove_file(run, "F"), 0);
  dir.make_dir("D");
  // Any other errno is passed on, so a directory is reported and not counted as removed.
  EXPECT_EQ(remove_file(run, "D"), EISDIR);
}

}  // namespace
}  // namespace quorimal
