#include "gateway/command_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorimal::gateway {
namespace {

TEST(CommandLines, CommandWordsAreQuorimals) {
  for (const char* line : {"subscribe fans", "SUB fans", "  Unsubscribe x", "\tconfirm 1", "Help",
                           "index", "faq x", "query", "quit", "disconnect", "set x", "review x",
                           "address a@b", "?", "?whatever", "Confirmation"}) {
    EXPECT_TRUE(begins_with_command_word(line)) << line;
  }
  for (const char* line : {"", "   ", "su fans", "thanks", "On Mon, Ann wrote:", "-- ",
                           "> subscribe fans", "Sent from my phone", "x subscribe"}) {
    EXPECT_FALSE(begins_with_command_word(line)) << line;
  }
}

// What a reply to a confirmation mail looks like once the client has
// quoted it, and what of it reaches quorimal.
TEST(CommandLines, QuotedTextGivesOnlyItsConfirmationNumbers) {
  const struct {
    const char* name;
    std::string body;
    std::string out;
  } cases[] = {
      {"own lines pass as written", "subscribe fans\n\n  query\n", "subscribe fans\n\n  query\n"},
      {"quoted commands and the attribution are left out",
       "query\n\nOn 16.12.24 10:00, lists-request@example.org wrote:\n> Thank you.\n>\n> "
       ">subscribe other\n> I don't recognize that command.\n",
       "query\n\n"},
      {"a quoted confirmation is passed on, once",
       "On Mon, Dec 16, 2024 at 10:00 AM <lists-request@example.org>\nwrote:\n\n>   confirm "
       "0660BD64\n>\n>> confirm 0660bd64\n> > confirm 12345678\n",
       "\nconfirm 0660bd64\nconfirm 12345678\n"},
      {"not when the sender's own line confirms it", "> confirm 0660bd64\nconfirm 0660bd64\n",
       "confirm 0660bd64\n"},
      {"only exactly two words confirm",
       "> confirm 0660bd64 now\n> confirm 0660bd6\n"
       "> please confirm 0660bd64\n> confirm 0660bd6g\n",
       ""},
      {"the attribution stays when it holds a command", "subscribe fans:\n> x\n",
       "subscribe fans:\n"},
      {"a paragraph of three lines is no attribution", "Hello,\nthanks\nfor this:\n> x\n",
       "Hello,\nthanks\nfor this:\n"},
      {"signature and footer are left out",
       "subscribe fans\n-- \nAnn\nunsubscribe fans\n> confirm 0660bd64\n", "subscribe fans\n"},
      {"a separator whose blank was lost", "query\n--\nunsubscribe fans\n", "query\n"},
      {"an unquoted original message gives only its number",
       "confirm 0660bd64\n\n-----Original Message-----\nFrom: lists-request@example.org\n\n"
       ">subscribe fans\n  confirm 12345678\nsubscribe other\n",
       "confirm 0660bd64\n\nconfirm 12345678\n"},
      {"so does one below a rule of underscores",
       "thanks\n________________________________\nVon: lists-request@example.org\nsubscribe "
       "other\n  confirm 0660bd64\n",
       "thanks\nconfirm 0660bd64\n"},
      {"a rule above ordinary text is the sender's", "query\n__________\nsubscribe fans\n",
       "query\n__________\nsubscribe fans\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_lines(c.body, ""), c.out) << c.name;
}

TEST(CommandLines, TheSubjectStandsInForABodyWithoutCommands) {
  const struct {
    const char* name;
    std::string body;
    std::string subject;
    std::string out;
  } cases[] = {
      {"empty body", "", "subscribe fans", "subscribe fans\n"},
      {"reply prefixes and tags", "", " Re: AW:[Fans]  RE : Fwd: [x] sv:unsubscribe FANS ",
       "unsubscribe FANS\n"},
      {"a body of chatter", "Sent from my phone\n", "Re: unsubscribe fans", "unsubscribe fans\n"},
      {"the reply to a confirmation", "Thanks!\n\n> I don't recognize that command.\n",
       "Re: subscribe fans (confirm 0660BD64)", "confirm 0660bd64\n"},
      {"a number anywhere in the Subject", "", "please CONFIRM\t0660bd64!", "confirm 0660bd64\n"},
      {"not a number glued to a word", "", "reconfirm 0660bd64", "reconfirm 0660bd64\n"},
      {"a Subject that is no command replaces no text", "hello\n", "my lists", "hello\n"},
      {"but stands in for an empty body", "\n", "Re: join", "join\n"},
      {"a body with a command wins", "query\n", "subscribe fans", "query\n"},
      {"a command after a line quorimal stops at counts for nothing", "-x\nquery\n",
       "subscribe fans", "subscribe fans\n"},
      {"no Subject, no body", "", "", ""},
      {"control characters become blanks", "", "subscribe\rfans\n", "subscribe fans\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_lines(c.body, c.subject), c.out) << c.name;

  const std::string long_subject = "subscribe " + std::string(300, 'x');
  EXPECT_EQ(command_lines("", long_subject), long_subject.substr(0, 255) + "\n");
  // A cut never splits a character.
  std::string wide_utf8 = "subscribe ";
  for (int i = 0; i < 200; ++i) wide_utf8 += "\xC3\xA9";
  const std::string cut = command_lines("", wide_utf8);
  EXPECT_EQ(cut.size(), 255u);  // 10 + 122 characters of two bytes, and the line feed
}

TEST(CommandLines, TheReplyCarriesTheConfirmationNumberInItsSubject) {
  EXPECT_EQ(confirmation_number_in_reply("Thank you.\r\n\r\n>subscribe fans\r\nSend back the "
                                         "following:\r\n\r\n  confirm 0660bd64\r\n\r\n  "
                                         "confirm 12345678\r\n"),
            "0660bd64");
  EXPECT_EQ(confirmation_number_in_reply(">  confirm 0660bd64\n confirm 0660bd64\n"), "");
  EXPECT_EQ(confirmation_number_in_reply("  confirm 0660bd64x\n  confirm 0660bd6\n"), "");

  EXPECT_EQ(subject_with_confirmation("subscribe fans", "0660bd64"),
            "subscribe fans (confirm 0660bd64)");
  EXPECT_EQ(subject_with_confirmation("Re: subscribe fans (confirm 11111111) ", "0660bd64"),
            "Re: subscribe fans (confirm 0660bd64)");
  EXPECT_EQ(subject_with_confirmation("", "0660bd64"), "your request (confirm 0660bd64)");
  EXPECT_EQ(subject_with_confirmation("(confirm x) y", "0660bd64"),
            "(confirm x) y (confirm 0660bd64)");
  const std::string long_subject(400, 'x');
  const std::string tagged = subject_with_confirmation(long_subject, "0660bd64");
  EXPECT_LT(tagged.size(), 200u);
  EXPECT_EQ(tagged.substr(tagged.size() - 18), "(confirm 0660bd64)");
}

}  // namespace
}  // namespace quorimal::gateway
