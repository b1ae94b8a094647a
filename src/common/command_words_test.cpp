// is_typed_command: the lines the gateway hands quorimal as commands.
#include "common/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorimal {
namespace {

TEST(TypedCommand, AWordOrItsAbbreviationAndNoMoreThanTheCommandTakes) {
  for (const std::string& line : std::vector<std::string>{"subscribe fans",
                                                          "SUB fans",
                                                          "  Subscr\tFANS  ",
                                                          "subscribe",
                                                          "unsub fans.",
                                                          "faq fans",
                                                          "help",
                                                          "Hel",
                                                          "?",
                                                          "  index",
                                                          "query\t",
                                                          "quit",
                                                          "dis",
                                                          "DISCONNECT",
                                                          "conf",
                                                          "confirm",
                                                          "confirm 0660BD64",
                                                          "Confirm 0123456789abcdef",
                                                          "address ann@example.org",
                                                          "subscribe " + std::string(245, 'x')}) {
    EXPECT_TRUE(is_typed_command(line)) << line;
  }
  for (const std::string& line : std::vector<std::string>{
           // Words of sentences, signatures and footers.
           "", "   ", "su fans", "he", "hello,", "Hello", "submit fans", "subscribes fans",
           "disclaimer: this e-mail", "Disclaimer:", "individual", "Confidentiality Notice",
           "Contoso Ltd.", "subject: fans", "Subject:", "Sent from my iPhone", "Help!", "faqs",
           "queries", "Independent Consultant", "Helen Clarke",
           // More than the command takes.
           "subscribe fans please", "help me", "query fans", "quit now", "index of lists",
           "unsubscribe fans thanks", "confirm 0660bd6", "confirm 0660bd64x", "confirm 0660bd6g",
           "confirm 0660bd64 0660bd64", "confirm 0123456789abcde", "?please", "? x",
           // ADDRESS names a mailbox; "Add me" is a sentence.
           "add me", "Address", "address me",
           // Known to quorimal, but never typed as a line of its own.
           "-", "-- ", "--", "-----Original Message-----", "set", "Set up", "review fans", "rev",
           // Beyond what quorimal reads as one line.
           "subscribe " + std::string(246, 'x'), "help" + std::string(252, ' '),
           // quorimal splits words at blanks and tabs only.
           std::string("subscribe\xc2\xa0") + "fans", ">subscribe fans", "\xe2\x80\x8bhelp"}) {
    EXPECT_FALSE(is_typed_command(line)) << line;
  }
}

// Every typed command is the command quorimal reads it as.
TEST(TypedCommand, IsTheCommandQuorimalReads) {
  for (const CommandWord& command : kCommandWords) {
    if (command.argument == CommandArgument::kNotTyped) continue;
    for (std::size_t length = command.letters; length <= command.word.size(); ++length) {
      const std::string word(command.word.substr(0, length));
      const std::string line =
          command.argument == CommandArgument::kAddress ? word + " ann@example.org" : word;
      EXPECT_EQ(is_typed_command(line), length >= 3 || command.word.size() < 3) << line;
      EXPECT_EQ(command_code(word), command.code) << word;
    }
  }
}

}  // namespace
}  // namespace quorimal
