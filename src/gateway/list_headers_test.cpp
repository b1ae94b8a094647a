#include "gateway/list_headers.h"

#include <gtest/gtest.h>

namespace quorimal::gateway {
namespace {

TEST(GatewayListHeaders, NameTheListAndTheSubjectsThatServeIt) {
  const ListHeaders headers = list_headers("FANS", "lists-request@example.org", false);
  EXPECT_EQ(headers.error, "");
  EXPECT_EQ(headers.text,
            "List-Id: FANS <fans.example.org>\n"
            "List-Help: <mailto:lists-request@example.org?subject=help>\n"
            "List-Subscribe: <mailto:lists-request@example.org?subject=subscribe%20FANS>\n"
            "List-Unsubscribe: <mailto:lists-request@example.org?subject=unsubscribe%20FANS>\n");
  // Characters with a meaning in a URI are encoded in the address.
  EXPECT_NE(list_headers("fans", "a%b?c#d&e=f/g@example.org", false)
                .text.find("<mailto:a%25b%3Fc%23d%26e%3Df%2Fg@example.org?subject=help>"),
            std::string::npos);
}

TEST(GatewayListHeaders, RefuseWhatWouldBreakAHeader) {
  for (const char* name : {"", "fans list", "fans>", "fans\nX-Evil: 1", "f.ans", "caf\xc3\xa9"}) {
    const ListHeaders headers = list_headers(name, "lists-request@example.org", false);
    EXPECT_EQ(headers.text, "") << name;
    EXPECT_NE(headers.error, "") << name;
  }
  for (const char* address : {"", "lists-request", "lists-request@", "x@exa>mple.org"}) {
    const ListHeaders headers = list_headers("FANS", address, false);
    EXPECT_EQ(headers.text, "") << address;
    EXPECT_NE(headers.error, "") << address;
  }
}

}  // namespace
}  // namespace quorimal::gateway
