/*
 * Checks the exact text of the four header lines, the encoding of the address, and the refusal of
 * names and addresses that would break a header. Address commands are off throughout.
 */
#include "gateway/list_headers.h"

#include <gtest/gtest.h>

namespace quorimal::gateway {
namespace {

TEST(GatewayListHeaders, NameTheListAndTheSubjectsThatServeIt) {
  std::string text;
  // The upper-case name shows the difference between the two uses: the List-Id label is folded to
  // "fans", while the Subjects keep "FANS".
  ASSERT_TRUE(list_headers("FANS", "lists-request@example.org", false, text, nullptr));
  EXPECT_EQ(text,
            "List-Id: FANS <fans.example.org>\n"
            "List-Help: <mailto:lists-request@example.org?subject=help>\n"
            "List-Subscribe: <mailto:lists-request@example.org?subject=subscribe%20FANS>\n"
            "List-Unsubscribe: <mailto:lists-request@example.org?subject=unsubscribe%20FANS>\n");
  // Characters with a meaning in a URI are encoded in the address.
  ASSERT_TRUE(list_headers("fans", "a%b?c#d&e=f/g@example.org", false, text, nullptr));
  EXPECT_NE(text.find("<mailto:a%25b%3Fc%23d%26e%3Df%2Fg@example.org?subject=help>"),
            std::string::npos);
}

TEST(GatewayListHeaders, RefuseWhatWouldBreakAHeader) {
  // One name for each way to fail: empty, a blank, a '>', a line feed that would start another
  // header, a dot, and bytes outside ASCII.
  for (const char* name : {"", "fans list", "fans>", "fans\nX-Evil: 1", "f.ans", "caf\xc3\xa9"}) {
    std::string text;
    Error error;
    EXPECT_FALSE(list_headers(name, "lists-request@example.org", false, text, &error)) << name;
    EXPECT_EQ(text, "") << name;
    EXPECT_NE(error.text, "") << name;
  }
  // No '@' at all, nothing after the '@', and a '>' that would close the List-Id too soon.
  for (const char* address : {"", "lists-request", "lists-request@", "x@exa>mple.org"}) {
    std::string text;
    Error error;
    EXPECT_FALSE(list_headers("FANS", address, false, text, &error)) << address;
    EXPECT_EQ(text, "") << address;
    EXPECT_NE(error.text, "") << address;
  }
}

}  // namespace
}  // namespace quorimal::gateway
