// End-to-end: input that no gateway should send, and files that are not
// what they should be. Each gets its defined answer or fatal error and its
// exit status, never a crash or a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "harness.h"
#include "messages.h"

namespace quorimal_test {
namespace {

const std::string kSender = "joe@example.com";

void expect_clean_exit(const RunResult& r, int status) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, status);
}

// Bytes from a fixed seed: std::mt19937's sequence is fixed by the standard.
std::string random_bytes(unsigned seed, std::size_t size) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// The console echo of a body by the command reader's rules: a Ctrl-Z
// ends the text, CRs are dropped, lines are read in pieces of at most 255
// characters, a NUL ends a line's text, empty lines are skipped, and QUIT or
// a tearline ends the request. Sets `executed` to the number of commands.
std::string expected_echo(std::string body, std::size_t& executed) {
  body = body.substr(0, body.find('\x1a'));
  std::erase(body, '\r');
  std::string out;
  executed = 0;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = std::min(body.size(), pos + 255);
    std::size_t lf = body.find('\n', pos);
    if (lf != std::string::npos && lf < end) end = lf + 1;
    std::string piece = body.substr(pos, end - pos);
    pos = end;
    std::string line = piece.substr(0, piece.find('\0'));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.empty()) continue;
    out += ">" + line + "\n";
    ++executed;
    std::size_t w = line.find_first_not_of(" \t");
    std::string word =
        w == std::string::npos ? "" : line.substr(w, line.find_first_of(" \t", w) - w);
    for (char& c : word)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (word.starts_with("QUI") || word.starts_with("-")) break;
  }
  return out;
}

TEST(BadInput, RandomBodyIsAnsweredLineByLine) {
  struct Case {
    std::string name;
    std::string body;
  };
  std::vector<Case> cases;
  for (unsigned seed : {1u, 2u, 3u}) {
    std::string bytes = random_bytes(seed, 64 * 1024);
    cases.push_back({"raw, seed " + std::to_string(seed), bytes});
    // Without Ctrl-Z, tearline or QUIT, so that the whole body is read.
    for (char& c : bytes)
      if (c == '\x1a' || c == '-' || c == 'q' || c == 'Q') c = 'x';
    cases.push_back({"read whole, seed " + std::to_string(seed), bytes});
  }
  struct Outcome {
    std::unique_ptr<ScratchDir> dir;
    RunResult result;
  };
  auto outcomes = concurrently(cases, [](const Case& c) {
    Outcome o{std::make_unique<ScratchDir>(), {}};
    o.dir->request(kSender, c.body);
    o.result = o.dir->run();
    return o;
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const RunResult& r = outcomes[i].result;
    expect_clean_exit(r, 0);
    std::size_t executed = 0;
    EXPECT_EQ(r.out,
              "Function request for: " + kSender + "\n" + expected_echo(cases[i].body, executed));
    EXPECT_GT(executed, 0u);
    EXPECT_EQ(r.err, banner());
    EXPECT_EQ(log_entries(*outcomes[i].dir).size(), executed);
    std::string reply = outcomes[i].dir->read("FUNCTION.REP");
    EXPECT_EQ(reply.substr(0, long_greeting(kSender).size()), long_greeting(kSender));
  }
}

TEST(BadInput, OneMegabyteLineInTheBodyIsManyCommands) {
  ScratchDir dir;
  const std::size_t size = 1 << 20;  // 4112 pieces of 255, then 16
  dir.request(kSender, std::string(size, 'x') + "\nhelp\n");
  RunResult r = dir.run();
  expect_clean_exit(r, 0);
  std::string reply = long_greeting(kSender);
  std::string out = "Function request for: " + kSender + "\n";
  std::string piece(255, 'x');
  for (std::size_t i = 0; i < size / 255; ++i) {
    reply += quote_line(piece) + crlf(kNotRecognised);
    out += ">" + piece + "\n";
  }
  reply += quote_line(std::string(size % 255, 'x')) + crlf(kNotRecognised) + quote_line("help") +
           builtin_help();
  out += ">" + std::string(size % 255, 'x') + "\n>help\n";
  EXPECT_TRUE(dir.read("FUNCTION.REP") == reply) << "reply differs";
  EXPECT_TRUE(r.out == out) << "console differs";
  EXPECT_EQ(log_entries(dir).size(), size / 255 + 2);
}

TEST(BadInput, OneMegabyteLinesInTheHeaderBlock) {
  struct Case {
    std::string name;
    std::string request;
    std::string sender;
  };
  const std::string mega(1 << 20, 'w');
  std::vector<Case> cases = {
      // 8 + 2^20 characters are 1026 pieces of 1022 and 12 more: no piece
      // is empty, so the block goes on to the Apparently-From line.
      {"long header before the sender",
       "X-Long: " + mega + "\nApparently-From: " + kSender + "\n\nhelp\n", kSender},
      {"long sender value", "Apparently-From: " + mega + "\n\nhelp\n", mega.substr(0, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("FUNCTION.REQ", c.request);
    RunResult r = dir.run();
    expect_clean_exit(r, 0);
    EXPECT_EQ(r.out, "Function request for: " + c.sender + "\n>help\n");
    EXPECT_EQ(dir.read("FUNCTION.REP"),
              long_greeting(c.sender) + quote_line("help") + builtin_help());
  }
}

TEST(BadInput, OneMegabyteLastLineWithoutLineEnd) {
  ScratchDir dir;
  dir.request(kSender, "quit " + std::string(1 << 20, 'q'));
  RunResult r = dir.run();
  expect_clean_exit(r, 0);
  EXPECT_EQ(r.out, "Function request for: " + kSender + "\n>quit " + std::string(250, 'q') + "\n");
  EXPECT_EQ(
      dir.read("FUNCTION.REP"),
      long_greeting(kSender) + quote_line("quit " + std::string(250, 'q')) + crlf(kQuitAnswer));
}

// Files of the wrong kind count as files that cannot be opened. Each of
// these ends through fatal_error, so they run side by side.
TEST(BadInput, RequestOrReplyThatIsNoRegularFile) {
  const std::string request = "Apparently-From: " + kSender + "\n\nhelp\n";
  auto req = [request](const ScratchDir& d) { d.write("FUNCTION.REQ", request); };
  std::vector<FatalCase> cases = {
      {"request file a directory",
       [](const ScratchDir& d) { d.make_dir("FUNCTION.REQ"); },
       {},
       kNoRequest,
       "",
       {"FUNCTION.REQ"},
       ""},
      {"request file a directory in lower case",
       [](const ScratchDir& d) { d.make_dir("function.req"); },
       {},
       kNoRequest,
       "",
       {"function.req"},
       ""},
      {"request file a FIFO",
       [](const ScratchDir& d) { d.make_fifo("FUNCTION.REQ"); },
       {},
       kNoRequest,
       "",
       {"FUNCTION.REQ"},
       ""},
      {"request file a dangling link",
       [](const ScratchDir& d) {
         ASSERT_EQ(::symlink("nowhere", d.file("FUNCTION.REQ").c_str()), 0);
       },
       {},
       kNoRequest,
       "",
       {"FUNCTION.REQ"},
       ""},
      {"reply file a directory",
       [req](const ScratchDir& d) {
         req(d);
         d.make_dir("FUNCTION.REP");
       },
       {},
       kNoReply,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       ""},
      {"reply file a directory in lower case",
       [req](const ScratchDir& d) {
         req(d);
         d.make_dir("function.rep");
       },
       {},
       kNoReply,
       "",
       {"FUNCTION.REQ", "function.rep"},
       ""},
      {"reply file a FIFO",
       [req](const ScratchDir& d) {
         req(d);
         d.make_fifo("FUNCTION.REP");
       },
       {},
       kNoReply,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       ""},
      // No header at all, random bytes with NULs: no sender address.
      {"random request file",
       [](const ScratchDir& d) { d.write("FUNCTION.REQ", random_bytes(7, 64 * 1024)); },
       {},
       kNoSender,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       ""},
  };
  expect_fatal_ends(cases);
}

TEST(BadInput, OperatorFilesThatAreNoRegularFileAreNotThere) {
  ScratchDir dir;
  dir.make_dir("QUORIMAL.TXT");
  dir.make_fifo("QUORIMAL.HLP");
  dir.make_dir("FANS.faq");
  dir.make_fifo("QUORIMAL.IDX");
  dir.request(kSender, "help\nfaq fans\nindex\n");
  RunResult r = dir.run();
  expect_clean_exit(r, 0);
  EXPECT_EQ(r.err, banner());
  EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + quote_line("help") + builtin_help() +
                                          quote_line("faq fans") +
                                          crlf("Sorry, no FAQ file for FANS.\n") +
                                          quote_line("index") + crlf(kIndexAnswerNoLists));
}

TEST(BadInput, ReplyThatCannotBeWrittenInFullEndsWithStatusOne) {
  ScratchDir dir;
  dir.request(kSender, "help\n");
  RunLimits limits;
  limits.file_size_limit = 100;  // the log line fits, the reply does not
  RunResult r = dir.run({}, {}, limits);
  expect_clean_exit(r, 1);
  EXPECT_EQ(r.err, banner());
  EXPECT_EQ(r.out, "Function request for: " + kSender + "\n>help\n");
  std::string full = long_greeting(kSender) + quote_line("help") + builtin_help();
  EXPECT_EQ(dir.read("FUNCTION.REP"), full.substr(0, 100));
  EXPECT_EQ(log_entries(dir).size(), 1u);
}

// Permission bits do not stop the superuser; these cases need another user.
TEST(BadInput, ReadOnlyDirectoryAndUnreadableFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: permission bits do not stop writes";
  const std::string request = "Apparently-From: " + kSender + "\n\nhelp\n";
  std::vector<FatalCase> cases = {
      {"read-only directory without a reply file",
       [request](const ScratchDir& d) {
         d.write("FUNCTION.REQ", request);
         ::chmod(d.path().c_str(), 0555);
       },
       {},
       kNoReply,
       "",
       {"FUNCTION.REQ"},
       ""},
      {"unreadable request file",
       [request](const ScratchDir& d) {
         d.write("FUNCTION.REQ", request);
         ::chmod(d.file("FUNCTION.REQ").c_str(), 0);
       },
       {},
       kNoRequest,
       "",
       {"FUNCTION.REQ"},
       ""},
      {"read-only reply file",
       [request](const ScratchDir& d) {
         d.write("FUNCTION.REQ", request);
         d.write("FUNCTION.REP", "old\n");
         ::chmod(d.file("FUNCTION.REP").c_str(), 0444);
       },
       {},
       kNoReply,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       "old\n"},
  };
  expect_fatal_ends(cases);

  // A reply file that may be written in a read-only directory: the run
  // answers, and the log it cannot create draws one warning.
  ScratchDir dir;
  dir.request(kSender, "help\nquit\n");
  dir.write("FUNCTION.REP", "");
  ::chmod(dir.path().c_str(), 0555);
  RunResult r = dir.run();
  expect_clean_exit(r, 0);
  EXPECT_EQ(
      r.err,
      banner() + "Warning: could not write the activity log QUORIMAL.LOG: Permission denied\n");
  EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + quote_line("help") + builtin_help() +
                                          quote_line("quit") + crlf(kQuitAnswer));
}

}  // namespace
}  // namespace quorimal_test
