// The fuzz targets answer requests in a MemoryDirectory; what they find
// holds for quorimal only where the directory in memory behaves as the real
// one, and where its small buffers change nothing. The same requests are
// answered in both, and every file, the echo on the console and the error
// stream must come out the same.
#include "support/memory_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/real_directory.h"
#include "request/request_driver.h"
#include "support/scratch_dir.h"

namespace {

// Both directories report this time, so output that depends on the clock can be compared. The
// pending line in the confirmation case carries the same number.
constexpr std::time_t kNow = 820454400;

// The current directory, with the clock standing still.
class StillRealDirectory : public quorimal::RealDirectory {
 public:
  using RealDirectory::RealDirectory;
  std::time_t now() const override { return kNow; }
};

// As input, a name ending in '/' asks for a directory and its content is ignored. In an Outcome, a
// directory has no slash and empty content.
struct File {
  std::string name;
  std::string content;
};

struct Outcome {
  int status = 0;
  std::vector<File> files;
  std::string out;
  std::string err;
};

// Rewinds first, because the run leaves the stream positioned after what it wrote. It also closes
// the stream, so it can be called once for each, after the directory using it is gone.
std::string drained(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// The pointers borrow from `args`, which must outlive the result and stay unchanged. The program's
// name comes first, so two arguments give a count of three.
std::vector<const char*> argv_of(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"quorimal"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return argv;
}

Outcome in_memory(const std::vector<File>& files, const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome o;
  {
    // The inner block ends the directory's life before drained() closes the streams its console
    // holds.
    quorimal_test::MemoryDirectory dir(quorimal::Console{out, err}, kNow);
    for (const File& f : files) {
      if (f.name.back() == '/')
        dir.put_directory(f.name.substr(0, f.name.size() - 1));
      else
        dir.put_file(f.name, f.content);
    }
    auto argv = argv_of(args);
    o.status = quorimal::run_request(dir, static_cast<int>(argv.size()), argv.data(),
                                     quorimal::RunOptions{.pause_on_fatal = false});
    EXPECT_EQ(dir.open_count(), 0u) << "a file was left open";
    // Names come in byte order, and content() gives an empty string for a directory, which matches
    // what on_disk records for one.
    for (const std::string& name : dir.names()) o.files.push_back({name, dir.content(name)});
  }
  o.out = drained(out);
  o.err = drained(err);
  return o;
}

Outcome on_disk(const std::vector<File>& files, const std::vector<std::string>& args) {
  quorimal_test::ScratchDir scratch;
  for (const File& f : files) {
    if (f.name.back() == '/')
      scratch.make_dir(f.name.substr(0, f.name.size() - 1));
    else
      scratch.write(f.name, f.content);
  }
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome o;
  char home[4096];
  EXPECT_NE(::getcwd(home, sizeof home), nullptr);
  // The real directory works on the current directory, so the process moves into the scratch
  // directory for the run. The old path is saved first and restored afterwards, or later cases
  // would start from a scratch directory that may no longer exist.
  EXPECT_EQ(::chdir(scratch.path().c_str()), 0);
  {
    StillRealDirectory dir(quorimal::Console{out, err});
    auto argv = argv_of(args);
    o.status = quorimal::run_request(dir, static_cast<int>(argv.size()), argv.data(),
                                     quorimal::RunOptions{.pause_on_fatal = false});
  }
  EXPECT_EQ(::chdir(home), 0);
  for (const std::string& name : scratch.entries()) {
    // The lock is the real directory's own; a directory in memory needs none.
    if (name == "QUORIMAL.LCK") continue;
    // The path with "/." added resolves only for a directory, whose content is recorded as empty
    // instead of being read as a file.
    o.files.push_back({name, scratch.exists(name + "/.") ? "" : scratch.read(name)});
  }
  o.out = drained(out);
  o.err = drained(err);
  return o;
}

// Each case runs twice from the same starting files, once in memory and once on disk, and the
// disk's outcome is the expected one. No reply text is spelled out here, so a change in wording
// that shows in both runs does not fail the test.
TEST(MemoryDirectory, AnswersRequestsAsTheRealDirectoryDoes) {
  const std::string lists = "alice@example.org\r\nBob@Example.COM\r\n\r\ncarol@example.net\r\n";
  const std::vector<File> site = {
      {"FANS.ML", lists},
      {"birders.ml", "heron@marsh.example\nkestrel@cliff.example"},
      {"ARCHIVE.ML/", ""},
      {"FANS.faq", "About FANS.\r\n"},
      {"QUORIMAL.IDX", "FANS  fans\r\n"},
  };
  auto with = [&](std::vector<File> more) {
    std::vector<File> files = site;
    files.insert(files.end(), more.begin(), more.end());
    return files;
  };
  const std::string header = "From: Bob\nApparently-From: Bob@Example.COM\nSubject: x\n\n";
  struct Case {
    const char* what;
    std::vector<File> files;
    std::vector<std::string> args;
    const char* mode;  // QUORIMAL
  };
  // The cases aim at places where the two could part: leftover work files, directories named like
  // lists, and long lines. The first line of LONG.ML has 307200 bytes, which takes 600 reads with
  // buffers of 512 bytes, so a line must be carried across many refills.
  const std::vector<Case> cases = {
      {"every command",
       with({{"FUNCTION.REQ", header + "help\nindex\nquery\nfaq fans\nsub fans\nsub Birders\n"
                                       "uns fans\nsub archive\nquery\nsignoff\n"}}),
       {},
       ""},
      {"a stale work file and a list by its name",
       with({{"QUORIMAL.$$$", "left over\r\n"}, {"FUNCTION.REQ", header + "subscribe fans\n"}}),
       {},
       ""},
      {"the operator's command line",
       with({{"FUNCTION.REQ", header}}),
       {"SUB", "FANS", "birders", "NOSUCH", "ARCHIVE"},
       ""},
      {"confirmation mode",
       with({{"FUNCTION.REQ", header + "sub fans\nconfirm 12345678\n"},
             {"quorimal.con", "FANS pending@example.org 820454400 2f0c6a1e\n"}}),
       {},
       "CONFIRM"},
      {"lines longer than every buffer",
       with({{"LONG.ML", std::string(300 * 1024, 'x') + "\r\nBob@Example.COM\r\n" +
                             std::string(5000, 'y') + "@example.org\r\n"},
             {"FUNCTION.REQ", header + std::string(70 * 1024, ' ') + "help\nquery\nuns long\n" +
                                  "sub " + std::string(9000, 'z') + "\nsub long\n"}}),
       {},
       ""},
      {"no request", site, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty mode removes the variable instead of setting it to an empty string, which also
    // clears what the case before or the caller's environment left.
    if (*c.mode != '\0')
      ::setenv("QUORIMAL", c.mode, 1);
    else
      ::unsetenv("QUORIMAL");
    const Outcome memory = in_memory(c.files, c.args);
    const Outcome disk = on_disk(c.files, c.args);
    EXPECT_EQ(memory.status, disk.status);
    EXPECT_EQ(memory.out, disk.out);
    EXPECT_EQ(memory.err, disk.err);
    // Stops the test when the counts differ, because the loop below uses one index for both lists.
    // Files are paired by position, so both sides must list them in the same order.
    ASSERT_EQ(memory.files.size(), disk.files.size());
    for (std::size_t i = 0; i < disk.files.size(); ++i) {
      EXPECT_EQ(memory.files[i].name, disk.files[i].name);
      EXPECT_EQ(memory.files[i].content, disk.files[i].content) << disk.files[i].name;
    }
  }
  ::unsetenv("QUORIMAL");
}

}  // namespace
