// TextReader: text-mode reading (every CR dropped, a Ctrl-Z ends the file),
// fgets-like bounded lines, chunks, and read errors.
#include "platform/text_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/real_directory.h"
#include "support/scratch_dir.h"

namespace quorimal {
namespace {

// A scratch directory holding the test's files, removed afterwards.
class TextReaderTest : public ::testing::Test {
 protected:
  // Writes `content` to a new file and returns its path.
  std::string file(const std::string& content) {
    // The counter gives each file of a test its own name, so that one test can make several.
    std::string name = "f" + std::to_string(made_++);
    dir_.write(name, content);
    return dir_.file(name);
  }

  quorimal_test::ScratchDir dir_;
  RealDirectory real_;  // the files are named by their paths
  int made_ = 0;
};

// What text mode makes of a file's bytes: cut at the first Ctrl-Z, every CR
// dropped.
std::string as_text(const std::string& bytes) {
  // Without a Ctrl-Z, find gives npos and substr keeps the whole string.
  std::string text = bytes.substr(0, bytes.find('\x1a'));
  std::erase(text, '\r');
  return text;
}

// fgets on the text: the results of successive reads with buffer `size`,
// each as the C string it leaves (text up to a NUL).
std::vector<std::string> model_lines(const std::string& bytes, std::size_t size) {
  // `size` must be at least 2: with 1, `end` would equal `pos` and the loop would never advance.
  std::string text = as_text(bytes);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // "abcdef\n" with size 4 gives the ends 3, 6 and 7, so the pieces are "abc", "def" and "\n". A
    // line feed cuts a piece short only when it lies inside that range.
    std::size_t end = std::min(text.size(), pos + size - 1);
    std::size_t lf = text.find('\n', pos);
    if (lf != std::string::npos && lf < end) end = lf + 1;
    std::string piece = text.substr(pos, end - pos);
    // read_lines sees each result as a C string, so the model hides what follows a NUL too; `pos`
    // still moves past the whole piece.
    lines.push_back(piece.substr(0, piece.find('\0')));
    pos = end;
  }
  return lines;
}

// Every read_line result until one reports that nothing was read.
std::vector<std::string> read_lines(TextReader& reader, std::size_t size) {
  std::vector<std::string> lines;
  // The filling is not empty text, so the check after the loop proves that the last read wrote its
  // terminator, even for an empty file where no earlier read did.
  std::vector<char> buffer(size + 1, 'z');
  while (reader.read_line(buffer.data(), size)) {
    lines.emplace_back(buffer.data());
    if (lines.size() > 100000) break;  // a reader that never ends
  }
  EXPECT_STREQ(buffer.data(), "") << "a read that gets nothing leaves an empty text";
  return lines;
}

using Lines = std::vector<std::string>;

// The text is "ab\ncd": the CRs in front of "c" make no empty line, and the one at the very end
// makes no further read succeed.
TEST_F(TextReaderTest, CarriageReturnsAreDroppedAnywhere) {
  TextReader reader;
  ASSERT_TRUE(reader.open(real_, file("a\rb\r\n\r\rc\rd\r").c_str()));
  EXPECT_EQ(read_lines(reader, 64), (Lines{"ab\n", "cd"}));
  EXPECT_TRUE(reader.at_end());
  EXPECT_FALSE(reader.failed());
}

TEST_F(TextReaderTest, CtrlZEndsTheFile) {
  struct Case {
    std::string bytes;
    Lines lines;
  };
  // The literals are split after \x1a because a hex escape takes in every hex digit that follows,
  // such as the "e" of "ef". In "ab\r\x1a\n" the line feed lies behind the mark, so the line comes
  // out without one.
  std::vector<Case> cases = {
      {"ab\ncd\x1a"
       "ef\ngh\n",
       {"ab\n", "cd"}},
      {"\x1a"
       "ab\n",
       {}},
      {"ab\n\x1a", {"ab\n"}},
      {"ab\r\x1a\n", {"ab"}},
      {"a\x1a\x1a"
       "b",
       {"a"}},
  };
  for (const Case& c : cases) {
    TextReader reader;
    ASSERT_TRUE(reader.open(real_, file(c.bytes).c_str()));
    EXPECT_EQ(read_lines(reader, 64), c.lines);
    EXPECT_TRUE(reader.at_end());
  }
}

TEST_F(TextReaderTest, ReadLineTakesAtMostSizeLessOneCharactersLikeFgets) {
  struct Case {
    std::string bytes;
    std::size_t size;
    Lines lines;
  };
  std::vector<Case> cases = {
      {"abcdef\n", 4, {"abc", "def", "\n"}},
      {"abc\n", 4, {"abc", "\n"}},  // exactly size-1 characters: the LF comes alone
      {"ab\n", 4, {"ab\n"}},
      {"a\r\rbc\r\nd", 4, {"abc", "\n", "d"}},  // counted after the CRs are dropped
      {"ab\n", 2, {"a", "b", "\n"}},
      {"\n\n", 8, {"\n", "\n"}},
      {"", 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes) + " size " + std::to_string(c.size));
    TextReader reader;
    ASSERT_TRUE(reader.open(real_, file(c.bytes).c_str()));
    EXPECT_EQ(read_lines(reader, c.size), c.lines);
  }
}

TEST_F(TextReaderTest, TinyBufferSizesReadNothingAndDoNotEndTheFile) {
  TextReader reader;
  ASSERT_TRUE(reader.open(real_, file("ab\n").c_str()));
  // The old contents show which calls write. Size 0 returns before touching the buffer; size 1
  // skips the loop, since 0 + 1 < 1 is false, and stores only the NUL. Neither call asks the file
  // for text, so the end is not met and the line is still there for the read with size 4.
  char buffer[4] = "xyz";
  EXPECT_FALSE(reader.read_line(buffer, 0));
  EXPECT_STREQ(buffer, "xyz") << "size 0 writes nothing";
  EXPECT_FALSE(reader.read_line(buffer, 1));
  EXPECT_STREQ(buffer, "") << "size 1 leaves the empty text, as fgets does";
  EXPECT_FALSE(reader.at_end());
  EXPECT_TRUE(reader.read_line(buffer, 4));
  EXPECT_STREQ(buffer, "ab\n");
}

TEST_F(TextReaderTest, AtEndOnlyOnceAReadMeetsTheEndLikeFeof) {
  {
    TextReader reader;
    ASSERT_TRUE(reader.open(real_, file("ab\n").c_str()));
    char buffer[16];
    EXPECT_TRUE(reader.read_line(buffer, sizeof buffer));
    EXPECT_FALSE(reader.at_end()) << "the line feed ended the read, not the file";
    EXPECT_FALSE(reader.read_line(buffer, sizeof buffer));
    EXPECT_TRUE(reader.at_end());
  }
  {
    TextReader reader;
    ASSERT_TRUE(reader.open(real_, file("ab").c_str()));
    char buffer[16];
    // After "ab" there is still room in the buffer, so the reader asks for more, gets nothing and
    // marks the end within this same successful read.
    EXPECT_TRUE(reader.read_line(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "ab");
    EXPECT_TRUE(reader.at_end()) << "the read met the end of the file";
  }
  {
    TextReader reader;
    ASSERT_TRUE(reader.open(real_, file("abc").c_str()));
    // Three characters and the NUL fill the buffer exactly, so the loop stops before it asks for
    // more and cannot know that the file is finished.
    char buffer[4];
    EXPECT_TRUE(reader.read_line(buffer, sizeof buffer));
    EXPECT_FALSE(reader.at_end()) << "the size ended the read";
  }
}

TEST_F(TextReaderTest, NulBytesAreReadLikeAnyOtherByte) {
  TextReader reader;
  // The length 6 is given because a string made from the bare literal would stop at its first NUL.
  ASSERT_TRUE(reader.open(real_, file(std::string("a\0b\n\0\n", 6)).c_str()));
  char buffer[16];
  ASSERT_TRUE(reader.read_line(buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer, 4), std::string("a\0b\n", 4));
  // As a C string this line looks empty; only the return value tells it from a read that got
  // nothing.
  ASSERT_TRUE(reader.read_line(buffer, sizeof buffer)) << "a NUL is a character read";
  EXPECT_EQ(std::string(buffer, 2), std::string("\0\n", 2));
}

// Every buffer size of the reader and every line size give fgets' results.
TEST_F(TextReaderTest, ReadLineMatchesFgetsForAnyBufferSize) {
  // A fixed seed gives the same files in each run, so a failing round can be repeated.
  std::mt19937 gen(4711);
  // The line feed is listed twice, so two draws in eight end a line and many lines are short.
  const char alphabet[] = {'a', 'b', '\n', '\n', '\r', '\x1a', '\0', ' '};
  for (int round = 0; round < 200; ++round) {
    std::string bytes(gen() % 300, '\0');
    for (char& c : bytes) c = alphabet[gen() % sizeof alphabet];
    // With one draw in eight a Ctrl-Z, longer files would nearly all be cut early; without the
    // marks the even rounds test the reading up to the real end.
    if (round % 2 == 0) std::erase(bytes, '\x1a');  // half of them read to the end
    std::string path = file(bytes);
    // The pairs cover both extremes: a buffer of 2 with lines of up to 255 characters needs many
    // refills for one line, while a buffer of 64 with size 2 serves many reads from one fill.
    for (std::size_t capacity : {2u, 3u, 7u, 64u}) {
      for (std::size_t size : {2u, 3u, 5u, 256u}) {
        SCOPED_TRACE("round " + std::to_string(round) + ", capacity " + std::to_string(capacity) +
                     ", size " + std::to_string(size));
        TextReader reader(capacity);
        ASSERT_TRUE(reader.open(real_, path.c_str()));
        ASSERT_EQ(read_lines(reader, size), model_lines(bytes, size));
        // read_lines stopped at a read that got nothing, which for sizes from 2 up happens only at
        // the end.
        ASSERT_TRUE(reader.at_end());
      }
    }
  }
}

TEST_F(TextReaderTest, ChunksJoinToTheText) {
  std::mt19937 gen(99);
  const char alphabet[] = {'a', '\n', '\r', '\x1a', '\0'};
  for (int round = 0; round < 100; ++round) {
    std::string bytes(gen() % 500, '\0');
    for (char& c : bytes) c = alphabet[gen() % sizeof alphabet];
    std::string path = file(bytes);
    for (std::size_t capacity : {2u, 5u, 4096u}) {
      TextReader reader(capacity);
      ASSERT_TRUE(reader.open(real_, path.c_str()));
      std::string text;
      // A chunk points into the reader's own buffer, which the next call may overwrite, so each
      // one is appended to `text` at once.
      std::string_view chunk;
      while (reader.next_chunk(chunk)) text += chunk;
      // Where the chunks are divided depends on the capacity and is left open; only their sum is
      // compared.
      ASSERT_EQ(text, as_text(bytes)) << "round " << round << ", capacity " << capacity;
      ASSERT_TRUE(reader.at_end());
    }
  }
}

// A read error ends the text like the end of the file; failed() tells them
// apart. The reader's descriptor is swapped for a directory's, which any
// read refuses.
TEST_F(TextReaderTest, ReadErrorEndsTheTextAndIsReported) {
  // Way 0 meets the error in read_line, way 1 in next_chunk, as each sets the end mark itself.
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE("way " + std::to_string(way));
    // The small buffer leaves "defgh" in the file when the first line is returned. With the
    // default size the whole text would be buffered already, and the swapped descriptor would not
    // be read in time.
    TextReader reader(4);
    // The reader's descriptor is the lowest free one, which this finds out.
    std::string path = file("abc\ndefgh\n");
    // This works because open() gives the lowest free number: once closed, it goes to the reader's
    // file, provided nothing else is opened in between. That is why the test file is written
    // first.
    int reader_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader_fd, 0);
    ::close(reader_fd);
    ASSERT_TRUE(reader.open(real_, path.c_str()));
    char buffer[16];
    ASSERT_TRUE(reader.read_line(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "abc\n");
    int directory = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    // dup2 closes the reader's file and puts the directory under the same number, so the reader
    // notices nothing until its next read fails with EISDIR.
    ASSERT_GE(::dup2(directory, reader_fd), 0);
    ::close(directory);
    std::string_view view;
    if (way == 0) {
      EXPECT_FALSE(reader.read_line(buffer, sizeof buffer));
      EXPECT_STREQ(buffer, "");
    } else {
      EXPECT_FALSE(reader.next_chunk(view));
    }
    EXPECT_TRUE(reader.at_end());
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.read_line(buffer, sizeof buffer)) << "and it stays ended";
  }
}

TEST_F(TextReaderTest, OpenRefusesWhatIsNoRegularFile) {
  TextReader reader;
  EXPECT_FALSE(reader.open(real_, dir_.file("missing").c_str()));
  EXPECT_FALSE(reader.open(real_, dir_.path().c_str())) << "a directory";
  dir_.make_fifo("fifo");
  std::string fifo = dir_.file("fifo");
  // An ordinary open for reading would wait here for a writer, and the test would hang.
  EXPECT_FALSE(reader.open(real_, fifo.c_str())) << "a FIFO, without hanging";
  EXPECT_FALSE(reader.is_open());
  // The same reader is used again after three refusals, so a failed open must not spoil the next
  // one.
  EXPECT_TRUE(reader.open(real_, file("").c_str())) << "an empty file";
  char buffer[8];
  EXPECT_FALSE(reader.read_line(buffer, sizeof buffer));
  EXPECT_TRUE(reader.at_end());
  // Meeting the end of an empty file is no read error.
  EXPECT_FALSE(reader.failed());
}

TEST_F(TextReaderTest, DiscardRestEndsTheText) {
  TextReader reader;
  ASSERT_TRUE(reader.open(real_, file("a\nb\nc\n").c_str()));
  char buffer[8];
  ASSERT_TRUE(reader.read_line(buffer, sizeof buffer));
  // The other lines may be in the buffer already, so the call has to drop buffered text as well as
  // stop further reading.
  reader.discard_rest();
  EXPECT_TRUE(reader.at_end());
  EXPECT_FALSE(reader.read_line(buffer, sizeof buffer));
  EXPECT_FALSE(reader.failed());
}

TEST(DropCarriageReturns, RemovesEveryCarriageReturnInPlace) {
  // The cases take both ways through the function: without a CR it returns the length at once,
  // otherwise it moves each stretch between CRs down. "a\rb\r\nc\r" shrinks from 7 characters to
  // 4.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                                         {"abc", "abc"},
                                                                         {"\r", ""},
                                                                         {"\r\r\r", ""},
                                                                         {"a\rb\r\nc\r", "ab\nc"},
                                                                         {"\ra\r", "a"}}) {
    std::string text = in;
    std::size_t n = drop_carriage_returns(text.data(), text.size());
    // The string keeps its old size and leftover bytes behind the new length, so only the first
    // `n` characters are compared.
    EXPECT_EQ(text.substr(0, n), out) << testing::PrintToString(in);
  }
}

}  // namespace
}  // namespace quorimal
