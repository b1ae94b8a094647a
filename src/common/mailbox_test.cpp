/*
 * Runs is_one_mailbox over a table of addresses, and a failed expectation prints the address it
 * was about.
 */
#include "common/mailbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorimal {
namespace {

TEST(IsOneMailbox, RefusesWhatAMailServerReadsAsSeveralRecipientsOrAsNoMailbox) {
  struct Case {
    // A std::string, so that the row with a NUL byte keeps all six of its bytes.
    std::string address;
    bool one;
  };
  // The rows that begin with a refused character hold one at sign each, so only the check of the
  // first character can refuse them.
  const std::vector<Case> cases = {
      {"ann@example.org", true},
      {"Ann.Example+tag@sub.example.org", true},
      {"ann@example.org ", true},  // a trailing blank is another member, not a refusal
      {" ann@example.org", true},
      {"Ann <ann@example.org>", true},
      {"\xc3\xa9l\xc3\xa8ve@example.org", true},
      {"ann@host-name", true},
      {"nobody@host,root@host", false},
      {"nobody@host;root@host", false},
      {"a@b@c", false},
      {"no-at-sign", false},
      {"|/bin/sh@x", false},
      {"  |/bin/sh@x", false},
      {"\t/etc/passwd@x", false},
      {":include:/etc/passwd@x", false},
      {"\"quoted\"@x", false},
      {"\\ann@x", false},
      {"-oQ@x", false},
      {std::string("ann@x\nroot@y"), false},
      {std::string("ann@x\r"), false},
      {std::string("ann\x7f@x"), false},
      {std::string("ann\0@x", 6), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_one_mailbox(c.address), c.one) << c.address;
}

}  // namespace
}  // namespace quorimal
