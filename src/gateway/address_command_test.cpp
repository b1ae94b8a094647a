/*
 * Runs a table of recipients through address_command and compares both fields of each result, or
 * expects no result where the row's command is null. A last check builds an address with
 * command_address, the counterpart of the first row.
 */
#include "gateway/address_command.h"

#include <gtest/gtest.h>

namespace quorimal::gateway {
namespace {

TEST(AddressCommand, TheCommandAfterThePlusOfTheRequestAddress) {
  // The refused rows sit close to accepted ones: seven hex digits or a trailing 'x' spoil a
  // confirmation number, and sixteen digits, enough for "confirm", are too few for "approve". The
  // accepted rows show that hex digits are lowered while the base address keeps its capitals.
  const struct {
    const char* recipient;
    const char* command;  // nullptr: none
    const char* base;
  } cases[] = {
      {"lists-request+confirm-0660bd64@example.org", "confirm 0660bd64",
       "lists-request@example.org"},
      {"Lists-Request+Confirm-0123456789ABCDEF@Example.org", "confirm 0123456789abcdef",
       "Lists-Request@Example.org"},
      {"lists-request+subscribe-fans@example.org", "subscribe fans", "lists-request@example.org"},
      {"lists-request+UNSUBSCRIBE-my-list_2@example.org", "unsubscribe my-list_2",
       "lists-request@example.org"},
      {"lists-request+Approve-0123456789ABCDEF0123456789abcdef@example.org",
       "approve 0123456789abcdef0123456789abcdef", "lists-request@example.org"},
      {"lists-request+discard-0123456789abcdef0123456789abcdef@example.org",
       "discard 0123456789abcdef0123456789abcdef", "lists-request@example.org"},
      {"lists-request+approve-0123456789abcdef@example.org", nullptr, ""},
      {"lists-request@example.org", nullptr, ""},
      {"lists-request+confirm-0660bd6@example.org", nullptr, ""},
      {"lists-request+confirm-0660bd64x@example.org", nullptr, ""},
      {"lists-request+subscribe-@example.org", nullptr, ""},
      {"lists-request+subscribe-fa.ns@example.org", nullptr, ""},
      {"lists-request+subscribe@example.org", nullptr, ""},
      {"lists-request+join-fans@example.org", nullptr, ""},
      {"lists-request+sub-fans@example.org", nullptr, ""},
      {"+subscribe-fans@example.org", nullptr, ""},
      {"lists-request+subscribe-fans", nullptr, ""},
      {"", nullptr, ""},
  };
  for (const auto& c : cases) {
    const auto command = address_command(c.recipient);
    if (c.command == nullptr) {
      EXPECT_FALSE(command) << c.recipient;
      continue;
    }
    // ASSERT leaves the test at a missing result, because the next two lines dereference it; the
    // rows after it then do not run.
    ASSERT_TRUE(command) << c.recipient;
    EXPECT_EQ(command->command_line, c.command);
    EXPECT_EQ(command->base_address, c.base);
  }
  EXPECT_EQ(command_address("lists-request@example.org", "confirm", "0660bd64"),
            "lists-request+confirm-0660bd64@example.org");
}

}  // namespace
}  // namespace quorimal::gateway
