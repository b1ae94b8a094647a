// File names resolved in the list directory without regard to ASCII letter
// case, and the picture of the directory that a run keeps.
#include "platform/file_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/real_directory.h"
#include "support/scratch_dir.h"

namespace quorimal {
namespace {

// Runs each test in a fresh scratch directory as the current directory,
// then goes back and removes it.
class FileNameTest : public ::testing::Test {
 protected:
  // Entries made here come from outside the run, behind the back of the
  // picture it keeps of the directory: the next run sees them, with a
  // picture of its own.
  void make(const std::string& name) {
    std::ofstream(name, std::ios::binary) << name;
    next_run();
  }
  void make_dir(const std::string& name) {
    ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
    next_run();
  }
  void next_run() { run_ = std::make_unique<RealDirectory>(); }
  std::optional<ResolvedName> resolve(std::string_view name) { return run_->resolve(name); }

  quorimal_test::ScratchDir dir_;
  quorimal_test::InDirectory here_{dir_.path()};
  std::unique_ptr<RealDirectory> run_ = std::make_unique<RealDirectory>();
};

TEST(UsableFileName, OnlyPlainNamesOfTheCurrentDirectory) {
  struct Case {
    std::string name;
    bool usable;
  };
  std::vector<Case> cases = {
      {"FUNCTION.REP", true},
      {"a", true},
      {"...", true},
      {".faq", true},
      {"a\\b", true},  // a backslash is a character like any other here
      {std::string(255, 'n'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/etc/passwd", false},
      {"../X.ml", false},
      {"dir/", false},
      {std::string("a\0b", 3), false},
      {std::string(256, 'n'), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(usable_file_name(c.name), c.usable) << testing::PrintToString(c.name);
}

TEST_F(FileNameTest, NameWithoutMatchIsSpelledAsGiven) {
  make("OTHER.ML");
  auto r = resolve("FUNCTION.REP");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "FUNCTION.REP");
  EXPECT_FALSE(r->exists);
}

TEST_F(FileNameTest, UnusableNamesNeverReachTheFileSystem) {
  make_dir("SUB");
  make("SUB/X.ml");
  EXPECT_FALSE(resolve("SUB/X.ml"));
  EXPECT_FALSE(resolve("sub/x.ml"));
  EXPECT_FALSE(resolve(""));
  EXPECT_FALSE(resolve(".."));
}

TEST_F(FileNameTest, CaseBlindMatchGivesTheEntrysOwnName) {
  make("function.rep");
  make_dir("Fans.Ml");
  struct Case {
    std::string asked;
    std::string found;
  };
  for (const Case& c : std::vector<Case>{{"FUNCTION.REP", "function.rep"},
                                         {"function.rep", "function.rep"},
                                         {"FuNcTiOn.RePp", ""},
                                         {"FANS.ML", "Fans.Ml"},  // any kind of entry
                                         {"fans.ml", "Fans.Ml"}}) {
    auto r = resolve(c.asked);
    ASSERT_TRUE(r) << c.asked;
    EXPECT_EQ(r->exists, !c.found.empty()) << c.asked;
    EXPECT_EQ(r->name, c.found.empty() ? c.asked : c.found) << c.asked;
  }
}

TEST_F(FileNameTest, ExactMatchWinsThenTheFirstInByteOrder) {
  make("function.rep");
  make("fUNCTION.REP");
  make("Function.Rep");
  // No exact match: byte order picks "Function.Rep" ('F' < 'f').
  EXPECT_EQ(resolve("FUNCTION.REP")->name, "Function.Rep");
  EXPECT_EQ(resolve("FUNCTION.rep")->name, "Function.Rep");
  // An exact match wins.
  EXPECT_EQ(resolve("function.rep")->name, "function.rep");
  EXPECT_EQ(resolve("fUNCTION.REP")->name, "fUNCTION.REP");
  // The all-capitals spelling, when present, is first in byte order.
  make("FUNCTION.REP");
  EXPECT_EQ(resolve("function.REP")->name, "FUNCTION.REP");
}

TEST_F(FileNameTest, OnlyAsciiLettersAreFolded) {
  make("\xC9T\xC9.ML");  // bytes above 127 stay as they are
  EXPECT_FALSE(resolve("\xE9t\xE9.ml")->exists);
  EXPECT_EQ(resolve("\xC9t\xC9.ml")->name, "\xC9T\xC9.ML");
  make("A_B.ML");
  EXPECT_FALSE(resolve("a\x7F"
                       "b.ml")
                   ->exists)
      << "'_' and DEL are not letters";
}

TEST_F(FileNameTest, DanglingLinkCountsAsAnEntry) {
  ASSERT_EQ(::symlink("nowhere", "QUORIMAL.TXT"), 0);
  next_run();
  auto r = resolve("quorimal.txt");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->exists);
  EXPECT_EQ(r->name, "QUORIMAL.TXT");
}

// The directory is read once; what the run makes, renames and removes
// afterwards must still be found, or no longer found, case-blind as well.
TEST_F(FileNameTest, ThePictureOfTheDirectoryFollowsTheRunsOwnChanges) {
  make("FANS.ML");
  make("fans.faq");
  make("B.ML");
  EXPECT_EQ(resolve("Fans.ml")->name, "FANS.ML");  // reads the directory

  // Made by the run: found under every spelling.
  std::ofstream("Quorimal.Log") << "x";
  run_->note_made("Quorimal.Log");
  EXPECT_EQ(resolve("QUORIMAL.LOG")->name, "Quorimal.Log");
  // A spelling earlier in byte order now wins the case-blind match.
  std::ofstream("FANS.FAQ") << "x";
  run_->note_made("FANS.FAQ");
  EXPECT_EQ(resolve("Fans.Faq")->name, "FANS.FAQ");
  EXPECT_EQ(resolve("fans.faq")->name, "fans.faq");  // the exact match still wins

  // Removed by the run: gone under every spelling; the next variant takes over.
  ASSERT_EQ(::unlink("FANS.FAQ"), 0);
  run_->note_removed("FANS.FAQ");
  EXPECT_EQ(resolve("FANS.FAQ")->name, "fans.faq");
  ASSERT_EQ(::unlink("B.ML"), 0);
  run_->note_removed("B.ML");
  EXPECT_FALSE(resolve("b.ml")->exists);

  // Made some other way under the name asked for: still found.
  std::ofstream("X.ml") << "x";
  EXPECT_TRUE(resolve("X.ml")->exists);
  EXPECT_EQ(resolve("x.ML")->name, "X.ml");

  auto entries = run_->entries();
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (std::vector<std::string>{"FANS.ML", "Quorimal.Log", "X.ml", "fans.faq"}));
}

}  // namespace
}  // namespace quorimal
