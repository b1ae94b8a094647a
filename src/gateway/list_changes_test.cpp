/*
 * Runs list_changes over one long reply that mixes answers which change a list with answers and
 * quoted commands that change none, and compares the result with the exact changes in order. Two
 * smaller replies cover a query without changes and the limit.
 */
#include "gateway/list_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorimal::gateway {
namespace {

std::vector<std::string> described(std::string_view reply, std::string_view sender) {
  std::vector<std::string> lines;
  for (const ListChange& change : list_changes(reply, sender)) {
    const char* kind = change.kind == ListChange::Kind::kSubscribed     ? "sub"
                       : change.kind == ListChange::Kind::kUnsubscribed ? "uns"
                                                                        : "dis";
    lines.push_back(std::string(kind) + " " + change.list + " " + change.address);
  }
  return lines;
}

// Only quorimal's own answers count; a command line the reply quotes is the
// sender's text, whatever it says.
TEST(ListChanges, AreReadFromQuorimalsAnswersAlone) {
  const std::string reply =
      "Thank you for using FLIV's quorimal processor.\r\n"
      "\r\n>subscribe fans\r\nList fans:  Subscribed.\r\n"
      "\r\n>subscribe birds\r\nList birds:  Already subscribed.\r\n"
      "\r\n>List FANS:  Unsubscribed.\r\nI don't recognize that command.\r\n"
      "\r\n>address bob@example.org\r\nADDRESS bob@example.org accepted for following "
      "commands.\r\n"
      "\r\n>unsubscribe birds\r\nList birds:  Unsubscribed.\r\n"
      "\r\n>confirm 0660bd64\r\nLooking for confirmation number 0660bd64\r\n"
      "Found subscription for list FANS, at address carol@example.org.\r\n"
      "List FANS:  Subscribed.\r\n"
      "\r\n>disconnect\r\nDisconnecting you from all lists.\r\nList BIRDS:  Already "
      "unsubscribed.\r\nList FANS:  Unsubscribed.\r\n"
      "\r\n>query\r\nYou are in the FANS list.\r\n";
  // The repeated birds subscription and the quoted Unsubscribed line leave no entry. The confirmed
  // record's address, carol, holds for that one change: the disconnect after it acts for bob
  // again, and BIRDS, already unsubscribed, is left out.
  EXPECT_EQ(described(reply, "ann@example.org"),
            (std::vector<std::string>{"sub fans ann@example.org", "uns birds bob@example.org",
                                      "sub FANS carol@example.org", "dis FANS bob@example.org"}));
  EXPECT_TRUE(list_changes("\r\n>query\r\nYou are in no lists with your present email "
                           "address.\r\n",
                           "ann@example.org")
                  .empty());
  // The 2000 blank lines do not use up a limit of 1, which counts changes, not lines.
  EXPECT_EQ(list_changes(std::string(2000, '\n') + "List A:  Subscribed.\n", "a@b", 1).size(), 1u);
}

}  // namespace
}  // namespace quorimal::gateway
