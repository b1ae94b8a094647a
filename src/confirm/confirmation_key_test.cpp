// The key file: made once with a fresh key, read back as it is, and never
// replaced when it is there but cannot serve.
#include "confirm/confirmation_key.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/real_directory.h"

namespace quorimal {
namespace {

// Runs each test in a fresh scratch directory as the current directory.
class ConfirmationKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X's in place, so the
    // pattern must be a writable string and afterwards holds the real path.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorimal-key-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Opened before the chdir, so that TearDown can find its way back to the starting directory.
    home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(home_, 0);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed assertion; home_ is then still -1 if the
    // open was never reached.
    if (home_ >= 0) {
      EXPECT_EQ(::fchdir(home_), 0);
      ::close(home_);
    }
    std::filesystem::remove_all(dir_);
  }

  // Writes a file readable by its owner only, as a key file must be.
  static void write(const std::string& name, const std::string& content) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode changes.
    std::ofstream(name, std::ios::binary) << content;
    ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
  }
  static std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no fixed order, so they are sorted to compare with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // As a run does: the directory is seen afresh.
  static std::optional<ConfirmationKey> load(KeyUse use) {
    RealDirectory dir;
    return load_confirmation_key(dir, use);
  }
  static std::string text(const ConfirmationKey& key) {
    // The length is passed along because a random key may contain zero bytes, which would
    // otherwise end the string early.
    return {reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size()};
  }

  std::string dir_;
  int home_ = -1;
};

TEST_F(ConfirmationKeyTest, IsMadeOnFirstUseOwnerOnlyAndReadBackUnchanged) {
  EXPECT_FALSE(load(KeyUse::kRead));
  EXPECT_TRUE(entries().empty()) << "reading alone makes no key";

  auto made = load(KeyUse::kReadOrCreate);
  ASSERT_TRUE(made);
  // The work file must be gone too, so the key file is the sole entry.
  EXPECT_EQ(entries(), std::vector<std::string>{"QUORIMAL.KEY"});
  EXPECT_EQ(read("QUORIMAL.KEY"), text(*made));
  struct stat st {};
  ASSERT_EQ(::stat("QUORIMAL.KEY", &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear as
  // well.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(text(*made), std::string(kConfirmationKeySize, '\0'));

  // With a key present, kReadOrCreate must read it like kRead does; a freshly made key would
  // differ from the first.
  for (KeyUse use : {KeyUse::kRead, KeyUse::kReadOrCreate}) {
    auto again = load(use);
    ASSERT_TRUE(again);
    EXPECT_EQ(text(*again), text(*made));
  }
}

TEST_F(ConfirmationKeyTest, LeftoverWorkFileDoesNotStopANewKey) {
  write(kConfirmationKeyWorkFile, "half a key");
  auto made = load(KeyUse::kReadOrCreate);
  ASSERT_TRUE(made);
  EXPECT_EQ(entries(), std::vector<std::string>{"QUORIMAL.KEY"});
  EXPECT_EQ(read("QUORIMAL.KEY"), text(*made));
}

// A run that died between giving the new key its name and removing the work
// file left the key with a second link: the work file goes, the key serves.
TEST_F(ConfirmationKeyTest, WorkFileLeftLinkedToTheKeyIsRemoved) {
  // Any bytes but zeros would do, since a key of zeros is refused.
  const std::string key(kConfirmationKeySize, 'k');
  write("QUORIMAL.KEY", key);
  // The key now has two links, so the first read fails with EMLINK; read_key then removes the work
  // file and reads again.
  ASSERT_EQ(::link("QUORIMAL.KEY", kConfirmationKeyWorkFile), 0);
  auto found = load(KeyUse::kRead);
  ASSERT_TRUE(found);
  EXPECT_EQ(text(*found), key);
  EXPECT_EQ(entries(), std::vector<std::string>{"QUORIMAL.KEY"});
}

TEST_F(ConfirmationKeyTest, NameIsMatchedWithoutRegardToCase) {
  const std::string key(kConfirmationKeySize, 'k');
  write("quorimal.key", key);
  // Were the lower-case name missed, this use would make a second key file, which the check of the
  // entries would show.
  auto found = load(KeyUse::kReadOrCreate);
  ASSERT_TRUE(found);
  EXPECT_EQ(text(*found), key);
  EXPECT_EQ(entries(), std::vector<std::string>{"quorimal.key"});
}

TEST_F(ConfirmationKeyTest, FileThatCannotServeIsRefusedAndKept) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const std::string key(kConfirmationKeySize, 'k');
  // Apart from the wrong sizes and the zeros, the file cases use a key that would serve, so the
  // link or the mode alone causes the refusal.
  const Case cases[] = {
      {"empty", [] { write("QUORIMAL.KEY", ""); }},
      {"one byte short", [&] { write("QUORIMAL.KEY", key.substr(1)); }},
      {"one byte long", [&] { write("QUORIMAL.KEY", key + "\n"); }},
      {"directory", [] { ASSERT_EQ(::mkdir("QUORIMAL.KEY", 0700), 0); }},
      {"symbolic link to a good key",
       [&] {
         write("elsewhere", key);
         ASSERT_EQ(::symlink("elsewhere", "QUORIMAL.KEY"), 0);
       }},
      {"dangling symbolic link", [] { ASSERT_EQ(::symlink("nowhere", "QUORIMAL.KEY"), 0); }},
      {"hard link to a good key",
       [&] {
         // Here the second link is not the work file's name, so there is nothing to clean up and
         // the refusal stands.
         write("elsewhere", key);
         ASSERT_EQ(::link("elsewhere", "QUORIMAL.KEY"), 0);
       }},
      {"readable by the group",
       [&] {
         write("QUORIMAL.KEY", key);
         ASSERT_EQ(::chmod("QUORIMAL.KEY", 0640), 0);
       }},
      {"writable by others",
       [&] {
         write("QUORIMAL.KEY", key);
         ASSERT_EQ(::chmod("QUORIMAL.KEY", 0602), 0);
       }},
      {"all zero bytes", [] { write("QUORIMAL.KEY", std::string(kConfirmationKeySize, '\0')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases reuse these names, so each starts without them. remove_all takes away a symbolic link
    // itself rather than its target, and copes with the directory case too.
    std::filesystem::remove_all("QUORIMAL.KEY");
    std::filesystem::remove_all("elsewhere");
    c.make();
    // symlink_status does not follow links, so even the dangling one is seen as a link and can be
    // checked for still being there.
    const auto status = std::filesystem::symlink_status("QUORIMAL.KEY").type();
    const bool regular = status == std::filesystem::file_type::regular;
    const std::string before = regular ? read("QUORIMAL.KEY") : "";
    // kReadOrCreate is the use that matters most here: it must not take an unusable file for a
    // missing one and make a new key over it.
    for (KeyUse use : {KeyUse::kRead, KeyUse::kReadOrCreate}) {
      EXPECT_FALSE(load(use));
    }
    EXPECT_EQ(std::filesystem::symlink_status("QUORIMAL.KEY").type(), status);
    EXPECT_EQ(regular ? read("QUORIMAL.KEY") : "", before);
    EXPECT_FALSE(std::filesystem::exists(kConfirmationKeyWorkFile));
  }
}

}  // namespace
}  // namespace quorimal
