// The list reader hands most of a list over in stretches of whole lines,
// found many bytes at a time. Whatever the bytes, the lines it yields must
// be those of the file read as text, and a stretch may only hold lines that
// an update writes back unchanged.
#include "lists/list_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lists/membership_properties.h"
#include "platform/real_directory.h"
#include "support/scratch_dir.h"

namespace quorimal {
namespace {

const std::string kAddress = "Jane.Roe@Example.org";

// Addresses of the lengths and first bytes where the block scan changes its
// way: a letter or not, short, and around each multiple of 64 up to the
// longest it looks for by its masks and past it.
std::vector<std::string> addresses() {
  std::vector<std::string> all = {kAddress, "j@x", "7even@Example.org", "_x@Y.example"};
  for (std::size_t length : {62, 63, 64, 65, 126, 127, 128, 190, 253, 254, 255, 256, 300}) {
    std::string address = "Q" + std::string(length - 12, 'a') + "@Example.org";
    all.push_back(address);
  }
  return all;
}

std::string other_case(std::string text) {
  for (char& c : text)
    if (std::isalpha(static_cast<unsigned char>(c))) c ^= 0x20;
  return text;
}

// Lists that are mostly CR LF lines, with what breaks a stretch sprinkled
// in: the address in other case, near misses, empty lines, bare LF, stray
// CRs, CR CR LF, a Ctrl-Z, long lines and a missing last line feed. Members
// are often as long as the address and begin with its first letter, so
// that they look like it to a scan that goes by those.
class Lists {
 public:
  Lists(unsigned seed, std::string address) : random_(seed), address_(std::move(address)) {}

  std::string make(std::size_t lines, unsigned odd_one_in) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
      if (pick(odd_one_in) != 0) {
        text += member() + "\r\n";
        continue;
      }
      switch (pick(11)) {
        case 0:
          text += other_case(address_) + "\r\n";
          break;
        case 1:
          text += address_ + " \r\n";
          break;
        case 2:
          text += "\r\n";
          break;
        case 3:
          text += "\n";
          break;
        case 4:
          text += member() + "\n";
          break;
        case 5:
          text += address_.substr(0, 2) + "\r" + address_.substr(2) + "\r\n";
          break;
        case 6:
          text += member() + "\r\r\n";
          break;
        case 7:
          text += "\r";
          break;
        case 8:
          text += std::string(pick(3000), 'x') + "\r\n";
          break;
        case 9:
          text += std::string("nul\0@x", 6) + "\r\n";
          break;
        default:
          text += address_.substr(0, address_.size() - 1) + "h\r\n";
          break;
      }
    }
    if (pick(4) == 0) text += member();  // no line feed at the end
    if (pick(10) == 0) text += "\x1a" + member() + "\r\n";
    return text;
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  std::string member() {
    if (pick(3) == 0) {
      // Same length and first letter as the address, another last letter.
      std::string s = pick(2) == 0 ? address_ : other_case(address_);
      s.back() = s.back() == 'z' ? 'y' : 'z';
      return s;
    }
    std::string s = "m" + std::to_string(pick(100000)) + "@";
    s += std::string(pick(20), 'd') + ".example";
    if (pick(3) == 0) s[0] = 'M';
    return s;
  }
  std::mt19937 random_;
  std::string address_;
};

// The longest run of kept lines, one line at a time.
std::size_t kept_reference(std::string_view bytes, const AddressMatch& address) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) return pos;
    std::string_view line = bytes.substr(pos, lf - pos);
    if (line.empty() || line.back() != '\r') return pos;
    line.remove_suffix(1);
    if (line.empty() || line.find('\r') != std::string_view::npos || address.matches(line))
      return pos;
    pos = lf + 1;
  }
}

// Every way the scan can go, each checked against the same reference. A way
// this processor cannot run is reported as skipped.
struct Scan {
  const char* name;
  bool portable;
  VectorScan kind;
};

class KeptLinesPrefix : public testing::TestWithParam<Scan> {};

TEST_P(KeptLinesPrefix, TakesOnlyWholeKeptLinesAndStopsNearTheFirstOther) {
  const Scan scan = GetParam();
  if (!scan.portable && !vector_scan_available(scan.kind))
    GTEST_SKIP() << "this processor cannot run the " << scan.name << " scan";
  for (const std::string& text_address : addresses()) {
    Lists lists(20261216, text_address);
    AddressMatch address(text_address);
    for (int round = 0; round < 300; ++round) {
      std::string text = lists.make(1 + round % 60, 2 + round % 40);
      for (std::size_t skip : {0, 1, 5, 13}) {  // every alignment of the blocks
        if (skip > text.size()) continue;
        SCOPED_TRACE("address " + text_address + ", round " + std::to_string(round));
        std::string_view bytes = std::string_view(text).substr(skip);
        std::size_t reference = kept_reference(bytes, address);
        if (scan.portable) {
          ASSERT_EQ(kept_lines_prefix_portable(bytes, address), reference);
          continue;
        }
        std::size_t got = kept_lines_prefix(bytes, address, scan.kind);
        ASSERT_LE(got, reference);
        ASSERT_TRUE(got == 0 || bytes[got - 1] == '\n');
        // It may stop before the end of the run, but only within the last
        // block of 64 bytes and the line that reaches into it.
        std::size_t floor = reference > 64 ? reference - 64 : 0;
        std::size_t line_of_floor = bytes.substr(0, floor).rfind('\n');
        floor = line_of_floor == std::string_view::npos ? 0 : line_of_floor + 1;
        ASSERT_GE(got, floor) << "reference " << reference;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scans, KeptLinesPrefix,
                         testing::Values(Scan{"Portable", true, VectorScan::kBest},
                                         Scan{"Sse2", false, VectorScan::kSse2},
                                         Scan{"Avx2", false, VectorScan::kAvx2},
                                         Scan{"Best", false, VectorScan::kBest}),
                         [](const testing::TestParamInfo<Scan>& scan) { return scan.param.name; });

// Reads `bytes` from a file through a reader with the given buffer and puts
// the lines back together.
std::vector<std::string> read_through(const std::string& bytes, std::size_t buffer,
                                      const AddressMatch& address) {
  quorimal_test::ScratchDir dir;
  dir.write("LIST.ML", bytes);
  const std::string path = dir.file("LIST.ML");

  std::vector<std::string> lines;
  RealDirectory real;
  ListReader in(buffer);
  EXPECT_TRUE(in.open(real, path.c_str()));
  std::string long_line;
  std::string_view part;
  bool line_ends = false;
  for (bool more = true; more;) {
    switch (in.next(address, part, line_ends)) {
      case ListReader::Part::kKeptLines:
        while (!part.empty()) {
          std::size_t crlf = part.find("\r\n");
          EXPECT_NE(crlf, std::string_view::npos);
          std::string line(part.substr(0, crlf));
          EXPECT_FALSE(line.empty() || address.matches(line)) << line;
          lines.push_back(line);
          part.remove_prefix(crlf + 2);
        }
        break;
      case ListReader::Part::kLine:
        lines.emplace_back(part);
        break;
      case ListReader::Part::kPiece:
        long_line += part;
        if (line_ends) {
          EXPECT_GE(long_line.size(), buffer);
          lines.push_back(long_line);
          long_line.clear();
        }
        break;
      case ListReader::Part::kEnd:
        more = false;
        break;
    }
  }
  EXPECT_FALSE(in.failed());
  return lines;
}

TEST(ListReader, YieldsTheLinesOfTheFileReadAsText) {
  Lists lists(7, kAddress);
  AddressMatch address(kAddress);
  for (int round = 0; round < 60; ++round) {
    std::string text = lists.make(50 + round * 40, 3 + round);
    std::vector<std::string> expected = text_lines(text);
    for (std::size_t buffer : {16, 100, 4096, 256 * 1024}) {
      std::vector<std::string> got = read_through(text, buffer, address);
      // CRs alone after the last line feed come as an empty line, which
      // text_lines leaves out: either way no member.
      if (got.size() == expected.size() + 1 && got.back().empty()) got.pop_back();
      ASSERT_EQ(got, expected) << "round " << round << ", buffer " << buffer;
    }
  }
}

}  // namespace
}  // namespace quorimal
