#include "admin/address_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quorimal::admin {
namespace {

ImportFile read_text(const std::string& text) {
  std::FILE* in = ::fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  ImportFile file = read_import_file(in);
  std::fclose(in);
  return file;
}

// An export from another system: CR LF ends, blanks around addresses, empty
// lines, the same address twice in other case, a last line without its end.
TEST(ImportFile, TakesOneAddressALineOnceEach) {
  const ImportFile file = read_text(
      "ann@example.org\r\n"
      "  bob@example.org \t\n"
      "\n"
      "   \r\n"
      "ANN@Example.org\n"
      "cy@example.org");
  EXPECT_EQ(file.refused_count, 0u);
  EXPECT_EQ(file.list.addresses,
            (std::vector<std::string>{"ann@example.org", "bob@example.org", "cy@example.org"}));
  EXPECT_EQ(file.list.repeated, (std::vector<std::string>{"ANN@Example.org"}));
}

// Every line that would not be one mailbox on a list line is named by its
// number, and only the first few are kept for the message.
TEST(ImportFile, NamesEveryRefusedLineByItsNumber) {
  std::string text =
      "ann@example.org\n"
      "ann@example.org, bob@example.org\n"
      "|/bin/sh@example.org\n"
      "no-at-sign\n" +
      std::string("x\0y@example.org\n", 16) + std::string(300, 'a') + "@example.org\n" +
      std::string(10000, 'b') + "\n";
  for (int i = 0; i < 30; ++i) text += "bad line\n";
  const ImportFile file = read_text(text);
  ASSERT_EQ(file.refused_count, 36u);
  ASSERT_EQ(file.refused.size(), kMaxRefusalsShown);
  const struct {
    std::size_t line;
    std::string reason;
  } expected[] = {{2, "not one mailbox"},
                  {3, "not one mailbox"},
                  {4, "not one mailbox"},
                  {5, "not one mailbox"},
                  {6, "longer than 255 characters"},
                  {7, "longer than 4096 bytes"},
                  {8, "not one mailbox"}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(file.refused[i].line, expected[i].line);
    EXPECT_EQ(file.refused[i].reason, expected[i].reason);
    EXPECT_LE(file.refused[i].text.size(), 80u);
  }
}

}  // namespace
}  // namespace quorimal::admin
