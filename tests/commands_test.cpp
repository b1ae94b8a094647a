// End-to-end: reading the command lines of the body, classifying and
// answering every command, the operator's text files, and the activity log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>

#include "harness.h"
#include "messages.h"

namespace quorimal_test {
namespace {

// Runs the program on requests written into a scratch directory and compares exit status, console
// echo, reply, log and list files with exact expected text. One-command checks are rows of a table
// that a single helper plays through, each in a directory of its own; sequences, reader limits,
// file lookup and the lock have tests that spell out their steps. An expected reply is put
// together in the order of execution: the greeting, then for each command its quote and its
// answer. Files must be in place before the run, and results are read once it has returned, except
// where the lock test watches a run from another thread.
const std::string kSender = "joe@example.com";
// Start of a log entry once its stamp is removed. The command word, one blank and the argument
// follow, so a command without an argument ends in a blank, as in "help ". Built from kSender,
// which must stay defined above it, because globals of one file are initialised in order.
const std::string kUser = "Userid: " + kSender + ", command: ";

// The built-in help text, with LF line ends.
const std::string kHelpText = [] {
  // Expected answers are written with LF and pass through crlf() before the comparison, so the CRs
  // have to go here or they would be doubled.
  std::string text = builtin_help();
  std::erase(text, '\r');
  return text;
}();

// The console side of the quotes: ">" and the line with a plain LF, where the reply has CR LF.
std::string lines(const std::vector<std::string>& echoed) {
  std::string out;
  for (const std::string& line : echoed) out += ">" + line + "\n";
  return out;
}

// --- Each command's main path ---------------------------------------------

struct CommandCase {
  std::string line;    // the one command line of the body
  std::string answer;  // what follows its quote in the reply (LF line ends)
  std::string log;     // the log line after "Userid: joe@example.com, command: "
  // The default does nothing, so rows that need no files can leave it out and the helper can call
  // it without a test; calling an empty std::function would throw.
  std::function<void(const ScratchDir&)> setup = [](const ScratchDir&) {};
};

// Plays each row in a new ScratchDir, so that no list, log or operator file of one row reaches the
// next. The row's line must count as exactly one command: not empty, at most 255 characters and
// without Ctrl-Z, since one echo and one log entry are expected.
void expect_single_commands(const std::vector<CommandCase>& cases) {
  for (const CommandCase& c : cases) {
    SCOPED_TRACE("line: " + c.line);
    ScratchDir dir;
    dir.request(kSender, c.line + "\n");
    c.setup(dir);
    RunResult r = dir.run();
    EXPECT_EQ(r.status, 0);
    // Nothing but the banner on stderr also means that the log could be written, as a failure
    // there would add a warning.
    EXPECT_EQ(r.err, banner());
    EXPECT_EQ(r.out, "Function request for: " + kSender + "\n>" + c.line + "\n");
    // The whole reply is compared, so any text after the answer fails too. crlf() on the expected
    // side means that operator files must come out with CR LF whether they were stored with LF or
    // CR LF.
    EXPECT_EQ(dir.read("FUNCTION.REP"),
              long_greeting(kSender) + quote_line(c.line) + crlf(c.answer));
    EXPECT_EQ(log_entries(dir), std::vector<std::string>{kUser + c.log});
  }
}

// Makes a setup step that writes one file. The name and content are captured by value because the
// step runs later, from inside the loop over the rows.
auto file(std::string name, std::string content) {
  return [name, content](const ScratchDir& d) { d.write(name, content); };
}

// Longer words such as HELPME and ?please count as help, while the log keeps the word as typed and
// just the first word of the argument. The text "100% %s" must come through unchanged, so file
// text may not act as a format. The Ctrl-Z literal is split in two because the "a" of "after"
// would otherwise be read as another hex digit, and the NUL case gives its length of 4 because a
// plain literal would end at the NUL.
TEST(Commands, HelpAndItsForms) {
  const std::string help = kHelpText;
  // Makes sure that taking out the CRs and putting them back gives the original text; otherwise
  // the help rows below would compare with a wrong answer.
  ASSERT_EQ(crlf(help), builtin_help());
  expect_single_commands({
      {"help", help, "help "},
      {"HELP", help, "HELP "},
      {"hElLo there", help, "hElLo there"},
      {"HELPME", help, "HELPME "},
      {"?", help, "? "},
      {"?please", help, "?please "},
      {"help with an argument", help, "help with"},
      // The operator's help file takes the place of the built-in text.
      {"help", "Our own help, 100% %s.\nLine two\n", "help ",
       file("QUORIMAL.HLP", "Our own help, 100% %s.\r\nLine two\n")},
      {"?", "lower-case help file\n", "? ", file("quorimal.hlp", "lower-case help file\n")},
      {"help", "no line end", "help ", file("QUORIMAL.HLP", "no line end")},
      {"help", "cut", "help ",
       file("QUORIMAL.HLP",
            "cut\x1a"
            "after")},
      {"help", "", "help ", file("QUORIMAL.HLP", "")},  // empty file: no help at all
      {"help", std::string("N\0L\n", 4), "help ", file("QUORIMAL.HLP", std::string("N\0L\n", 4))},
  });
}

// The list name is the sanitised argument in upper case, and its file is found in any letter case,
// so "faq fans" reads fans.FAQ as well. A missing file and an empty one differ: the first gives
// the Sorry line, the second gives nothing. Without an argument the name is empty and the file is
// ".faq".
TEST(Commands, FaqWithAndWithoutItsFile) {
  expect_single_commands({
      {"faq fans", "Sorry, no FAQ file for FANS.\n", "faq fans"},
      {"FAQ Fans", "About the fans list.\n", "FAQ Fans",
       file("FANS.faq", "About the fans list.\r\n")},
      {"faq fans", "lower-case faq\n", "faq fans", file("fans.FAQ", "lower-case faq\n")},
      {"faq fans", "", "faq fans", file("FANS.faq", "")},  // empty: nothing, no Sorry line
      {"faq fans", "100% %s\n", "faq fans", file("FANS.faq", "100% %s\n")},
      {"faq", "Sorry, no FAQ file for .\n", "faq "},
      {"faq", "the nameless faq\n", "faq ", file(".faq", "the nameless faq\n")},
      {"faq ../fans.ml", "About.\n", "faq fans", file("FANS.faq", "About.\n")},
  });
}

TEST(Commands, DispatchReachesTheListAndConfirmationOperations) {
  expect_single_commands({
      {"index", kIndexAnswerNoLists, "index "},
      {"INDEX", "The operator's index.\n", "INDEX ",
       file("QUORIMAL.IDX", "The operator's index.\n")},
      {"query", kQueryAnswerNoLists, "query "},
      {"subscribe alpha", "Could not access mailing list \"ALPHA\".\n", "subscribe alpha"},
      {"SUBMIT alpha", "List ALPHA:  Subscribed.\nSorry, no FAQ file for ALPHA.\n", "SUBMIT alpha",
       file("ALPHA.ML", "")},
      {"unsubscribe alpha", "List ALPHA:  Unsubscribed.\n", "unsubscribe alpha",
       file("ALPHA.ML", kSender + "\n")},
      {"subscribe", "Could not access mailing list \"\".\n", "subscribe "},
      {"disconnect", kDisconnectAnswer, "disconnect "},
      {"DISPLAY", std::string(kDisconnectAnswer) + "List ALPHA:  Unsubscribed.\n", "DISPLAY ",
       file("ALPHA.ML", "JOE@example.com\n")},
      {"confirm", "You need to specify a confirmation number.\n", "confirm "},
      {"CONNECT 00ab12cd",
       "Looking for confirmation number 00AB12CD\nYou are not currently in the confirmation file.\n"
       "Please send a SUBSCRIBE listname  message to start\nthe subscription process.\n",
       "CONNECT 00ab12cd"},
  });
}

// ADDRESS answers with the raw argument while the log gets the sanitised one: c:\x/Y?*.z loses
// everything up to the last separator, giving Y?*.z, then everything from the dot, giving Y?*, and
// the wildcards become underscores, giving Y__. A line of blanks is not an empty line: it is
// executed with an empty word and logged as a single blank. "he" is too short to count as help.
TEST(Commands, AnswersOfTheCommandTableItself) {
  expect_single_commands({
      {"quit", kQuitAnswer, "quit "},
      {"QUITTING now", kQuitAnswer, "QUITTING now"},
      {"--", kTearlineAnswer, "-- "},
      {"-", kTearlineAnswer, "- "},
      {"-foo bar", kTearlineAnswer, "-foo bar"},
      {"set", kNotImplemented, "set "},  // no line end: the reply ends there
      {"SETTINGS x", kNotImplemented, "SETTINGS x"},
      {"rev", kNotImplemented, "rev "},
      {"REVIEW", kNotImplemented, "REVIEW "},
      {"address New.Person@Example.COM",
       "ADDRESS New.Person@Example.COM accepted for following commands.\n", "address New"},
      {"ADDRESS", "ADDRESS  accepted for following commands.\n", "ADDRESS "},
      {"add c:\\x/Y?*.z", "ADDRESS c:\\x/Y?*.z accepted for following commands.\n", "add Y__"},
      {"he", kNotRecognised, "he "},
      {"xyzzy plugh", kNotRecognised, "xyzzy plugh"},
      {"   \t  ", kNotRecognised, " "},  // a line of blanks: empty word and argument
      {"\xC8\xC5\xCC\xD0", kNotRecognised, "\xC8\xC5\xCC\xD0 "},
      {"\fhelp", kNotRecognised, "\fhelp "},  // a form feed is no separator
  });
}

// --- Sequences: what one command leaves for the next ------------------------

TEST(Commands, QuitAndTearlineDiscardTheRest) {
  // Covers both ways to end a request, with lower and upper case, a trailing blank and a
  // signature-like word.
  for (std::string stop : {"quit", "QUIT", "--", "-- ", "-signature"}) {
    SCOPED_TRACE(stop);
    ScratchDir dir;
    dir.write("ALPHA.ML", "");
    dir.request(kSender, "help\n" + stop + "\nsubscribe alpha\nhelp\n\nFAQ x\n");
    RunResult r = dir.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Function request for: " + kSender + "\n" + lines({"help", stop}));
    // Words that start with a dash get the tearline answer, the others the quit answer.
    std::string answer = stop[0] == '-' ? kTearlineAnswer : kQuitAnswer;
    EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + quote_line("help") +
                                            builtin_help() + quote_line(stop) + crlf(answer));
    EXPECT_EQ(log_entries(dir).size(), 2u);
    // The list is still empty, so the subscribe after the stop line was not carried out, besides
    // not being echoed or logged.
    EXPECT_EQ(dir.read("ALPHA.ML"), "");
  }
}

// The quotes are spelled out byte by byte here because the CR LF in front of each one is what ends
// the unfinished answer before it.
TEST(Commands, SetAndRevHaveNoLineEnd) {
  ScratchDir dir;
  dir.request(kSender, "SET mode\nhelp\nrev");  // last line without line end
  RunResult r = dir.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Function request for: " + kSender + "\n" + lines({"SET mode", "help", "rev"}));
  // The next quote follows on the next line, without an empty line between;
  // the reply ends right after the last message.
  EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + "\r\n>SET mode\r\n" +
                                          kNotImplemented + "\r\n>help\r\n" + builtin_help() +
                                          "\r\n>rev\r\n" + kNotImplemented);
}

TEST(Commands, AddressActsForTheFollowingCommands) {
  ScratchDir dir;
  dir.write("ALPHA.ML", "");
  // The second ADDRESS has no argument and leaves the sender empty, so the same subscribe that
  // worked before is now refused for want of a valid address.
  dir.request(kSender,
              "address New.Person@Example.COM\nsubscribe alpha\naddress\nsubscribe alpha\n");
  RunResult r = dir.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            long_greeting(kSender) + quote_line("address New.Person@Example.COM") +
                crlf("ADDRESS New.Person@Example.COM accepted for following commands.\n") +
                quote_line("subscribe alpha") +
                crlf("List ALPHA:  Subscribed.\nSorry, no FAQ file for ALPHA.\n") +
                quote_line("address") + crlf("ADDRESS  accepted for following commands.\n") +
                quote_line("subscribe alpha") +
                crlf("SUB/UNSUB commands require a valid internet style address.\n"
                     "Your address appears to be   .. \n"));
  // One entry, in the spelling given to ADDRESS: the refused subscribe added nothing.
  EXPECT_EQ(dir.read("ALPHA.ML"), "New.Person@Example.COM\r\n");
  // An ADDRESS line is still logged under the sender in force before it; the new one shows from
  // the next command on.
  EXPECT_EQ(log_entries(dir), (std::vector<std::string>{
                                  kUser + "address New",
                                  "Userid: New.Person@Example.COM, command: subscribe alpha",
                                  "Userid: New.Person@Example.COM, command: address ",
                                  "Userid: , command: subscribe alpha",
                              }));
}

// The operator's file has to be given in full each time; text left unread or used up after the
// first answer would shorten the later ones.
TEST(Commands, ThreeHelpsGiveTheFileThreeTimes) {
  ScratchDir dir;
  dir.write("QUORIMAL.HLP", "Help\n");
  dir.request(kSender, "help\n?\nHELP\n");
  RunResult r = dir.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + quote_line("help") + "Help\r\n" +
                                          quote_line("?") + "Help\r\n" + quote_line("HELP") +
                                          "Help\r\n");
}

// --- The command reader's edge cases -----------------------------------------

TEST(CommandReader, LinesAreReadInPiecesOf255WithoutTheirLineEnds) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> executed;  // the lines echoed and executed, in order
  };
  // With "help " in front this makes 300 characters: the first piece takes 255, that is "help "
  // and 250 x, and the remaining 45 x become a command of their own.
  const std::string x295(295, 'x');
  // "faq " and 251 letters fill a piece of 255 exactly. The line feed is then read by itself as an
  // empty line and skipped, while one more letter before it becomes a separate command "b".
  const std::string a251(251, 'a');
  // Bodies with a NUL state their length, since a plain literal would be cut there: help, NUL,
  // quit, LF, quit, LF is 4+1+4+1+4+1 = 15. After the Ctrl-Z "qu" still counts as a last line
  // without line end, and everything behind it is lost.
  std::vector<Case> cases = {
      {"empty body", "", {}},
      {"empty lines skipped, LF and CR LF", "\n\r\n\nquit\r\n\n", {"quit"}},
      {"last line without line end", "help\nquit", {"help", "quit"}},
      {"leading blanks and third word", "  \t help me please\n", {"  \t help me please"}},
      {"CR inside a line is dropped", "he\rlp\n", {"help"}},
      {"NUL ends the line's text", std::string("help\0quit\nquit\n", 15), {"help", "quit"}},
      {"NUL first: an empty line", std::string("\0help\nquit\n", 11), {"quit"}},
      {"Ctrl-Z ends the request", "help\nqu\x1ait\n", {"help", "qu"}},
      {"300 characters: two command lines",
       "help " + x295 + "\nquit\n",
       {"help " + x295.substr(0, 250), x295.substr(250), "quit"}},
      {"exactly 255 characters, then its line feed",
       "faq " + a251 + "\nquit\n",
       {"faq " + a251, "quit"}},
      {"256 characters", "faq " + a251 + "b\nquit\n", {"faq " + a251, "b", "quit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.request(kSender, c.body);
    RunResult r = dir.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Function request for: " + kSender + "\n" + lines(c.executed));
    // The count catches a surplus command, which the search for quotes below would not notice; the
    // order is settled by the console echo above.
    EXPECT_EQ(log_entries(dir).size(), c.executed.size());
    std::string reply = dir.read("FUNCTION.REP");
    for (const std::string& line : c.executed)
      EXPECT_NE(reply.find(quote_line(line)), std::string::npos) << line;
  }
}

TEST(CommandReader, LongLinesAnsweredPieceByPiece) {
  ScratchDir dir;
  const std::string a251(251, 'a');
  dir.request(kSender, "help " + std::string(295, 'x') + "\nfaq " + a251 + "\nhelp\n");
  RunResult r = dir.run();
  EXPECT_EQ(r.status, 0);
  // The FAQ answer names the list in upper case and at its full 251 characters, while the quote
  // keeps the line as typed.
  std::string upper251(251, 'A');
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            long_greeting(kSender) + quote_line("help " + std::string(250, 'x')) + builtin_help() +
                quote_line(std::string(45, 'x')) + crlf(kNotRecognised) +
                quote_line("faq " + a251) + crlf("Sorry, no FAQ file for " + upper251 + ".\n") +
                quote_line("help") + builtin_help());
}

// The order of the steps matters: the path goes first, then everything from the first dot, so
// ../x/my?list*.ml becomes my?list*.ml, then my?list*, and finally my_list_. Cutting at the dot
// first would leave nothing of it. Names such as "dir/", "a:" and ".hidden" end up empty, and the
// answer then has a blank before its full stop.
TEST(CommandReader, ArgumentIsSanitisedAndRawArgumentKept) {
  // The sanitising of the argument, seen through the log (the argument passed on),
  // the FAQ answer (upper-cased) and ADDRESS (the raw argument).
  expect_single_commands({
      {"faq c:\\lists\\Fans.ml please", "Sorry, no FAQ file for FANS.\n", "faq Fans"},
      {"faq c:\\lists\\Fans.ml please", "the fans\n", "faq Fans", file("FANS.faq", "the fans\n")},
      {"FAQ ../x/my?list*.ml", "Sorry, no FAQ file for MY_LIST_.\n", "FAQ my_list_"},
      {"address x.y", "ADDRESS x.y accepted for following commands.\n", "address x"},
      {"\thelp", kHelpText, "help "},
      {"INDEX a:b/.hidden", kIndexAnswerNoLists, "INDEX "},
      {"faq dir/", "Sorry, no FAQ file for .\n", "faq "},
      {"faq a:", "Sorry, no FAQ file for .\n", "faq "},
      {"faq .hidden", "Sorry, no FAQ file for .\n", "faq "},
      {"faq a.b.c", "Sorry, no FAQ file for A.\n", "faq a"},
      {"faq ??*", "Sorry, no FAQ file for ___.\n", "faq ___"},
      {"address a:b/c\\d.e", "ADDRESS a:b/c\\d.e accepted for following commands.\n", "address d"},
  });
}

// --- The activity log ---------------------------------------------------------

std::time_t stamp_time(const std::string& stamp) {
  // Zeroed first because strptime sets just the fields named in the format.
  std::tm tm{};
  // A stamp that does not parse gives -1, a time before 1970, so the range check of the caller
  // fails. Blanks in the format match any run of white space, so their number is not checked here.
  if (strptime(stamp.c_str(), "%m-%d-%y  %H:%M:%S", &tm) == nullptr) return -1;
  // Reads the fields as if they were UTC, whatever the zone of the test process; the caller takes
  // off the offset of the run's zone.
  return timegm(&tm);
}

TEST(ActivityLog, LinesHoldStampSenderWordAndArgument) {
  // POSIX zone strings count westward, so ABC-5 is five hours ahead of UTC and XYZ+3:30 is three
  // and a half behind. At 12:00 UTC the stamp under ABC-5 reads 17:00, and subtracting 5 * 3600
  // seconds leads back to 12:00.
  for (auto [tz, offset] : {std::pair<std::string, long>{"UTC", 0},
                            {"ABC-5", 5 * 3600},
                            {"XYZ+3:30", -(3 * 3600 + 1800)}}) {
    SCOPED_TRACE("TZ=" + tz);
    ScratchDir dir;
    // Nine lines, seven log entries: the empty line is skipped and the help after quit is
    // discarded, but the line of blanks is logged.
    dir.request(kSender,
                "help\n\nfaq c:Fans.ml x\n   \t\nwhat is this\nADDRESS "
                "New@Example.COM\nhelp\nquit\nhelp\n");
    std::time_t before = std::time(nullptr);
    RunResult r = dir.run({}, {{"TZ", tz}});
    std::time_t after = std::time(nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log_entries(dir), (std::vector<std::string>{
                                    kUser + "help ",
                                    kUser + "faq Fans",
                                    kUser + " ",  // "command:" and two blanks
                                    kUser + "what is",
                                    kUser + "ADDRESS New@Example",
                                    "Userid: New@Example.COM, command: help ",
                                    "Userid: New@Example.COM, command: quit ",
                                }));
    for (const std::string& stamp : log_stamps(dir)) {
      std::time_t t = stamp_time(stamp) - offset;  // back to UTC
      // The clock is read before and after the run, and a second of slack on each side allows for
      // stamps being in whole seconds.
      EXPECT_GE(t, before - 1) << stamp;
      EXPECT_LE(t, after + 1) << stamp;
    }
  }
}

TEST(ActivityLog, ExistingLogIsAppendedTo) {
  ScratchDir dir;
  dir.write("QUORIMAL.LOG", "an old line\r\n");
  dir.request(kSender, "help\n");
  ASSERT_EQ(dir.run().status, 0);
  std::string log = dir.read("QUORIMAL.LOG");
  EXPECT_EQ(log.substr(0, 13), "an old line\r\n");
  // 13 characters of old line with its CR LF, then 20 of stamp and blanks, come before "Userid:".
  EXPECT_EQ(log.substr(13 + 20), kUser + "help \r\n");
}

TEST(ActivityLog, LogInLowerCaseIsUsed) {
  ScratchDir dir;
  dir.write("quorimal.log", "");
  dir.request(kSender, "help\n");
  ASSERT_EQ(dir.run().status, 0);
  // No QUORIMAL.LOG beside it: the existing file was used and no second one created.
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"FUNCTION.REP", "FUNCTION.REQ", "quorimal.log"}));
  EXPECT_EQ(dir.read("quorimal.log").substr(20), kUser + "help \r\n");
}

TEST(ActivityLog, DisconnectGivesOneLine) {
  ScratchDir dir;
  dir.write("ALPHA.ML", kSender + "\n");
  dir.write("BETA.ML", "other@x\n" + kSender + "\n");
  // Two lists change but one command was given, so one log entry is due. The entry that stays in
  // BETA.ML is rewritten with CR LF although it was stored with LF.
  dir.request(kSender, "disconnect\n");
  RunResult r = dir.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            long_greeting(kSender) + quote_line("disconnect") +
                crlf(std::string(kDisconnectAnswer) +
                     "List ALPHA:  Unsubscribed.\nList BETA:  Unsubscribed.\n"));
  EXPECT_EQ(dir.read("ALPHA.ML"), "");
  EXPECT_EQ(dir.read("BETA.ML"), "other@x\r\n");
  EXPECT_EQ(log_entries(dir), std::vector<std::string>{kUser + "disconnect "});
}

TEST(ActivityLog, LogThatCannotBeWrittenWarnsOncePerRun) {
  // The two kinds fail with different system errors. Opening a FIFO for writing without a reader
  // fails at once only in non-blocking mode, with "No such device or address"; a blocking open
  // would wait, which the timed_out check would show.
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "log is a FIFO" : "log is a directory");
    ScratchDir dir;
    if (fifo)
      dir.make_fifo("QUORIMAL.LOG");
    else
      dir.make_dir("QUORIMAL.LOG");
    dir.request(kSender, "help\nfaq x\nquit\n");
    RunResult r = dir.run();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    // Three commands try to log, yet the warning stands once, and the reply below is complete.
    EXPECT_EQ(r.err, banner() + "Warning: could not write the activity log QUORIMAL.LOG: " +
                         (fifo ? "No such device or address" : "Is a directory") + "\n");
    EXPECT_EQ(dir.read("FUNCTION.REP"),
              long_greeting(kSender) + quote_line("help") + builtin_help() + quote_line("faq x") +
                  crlf("Sorry, no FAQ file for X.\n") + quote_line("quit") + crlf(kQuitAnswer));
  }
}

// --- File names without regard to letter case ---------------------------------

TEST(FileNames, RequestAndReplyInLowerCaseAreUsed) {
  ScratchDir dir;
  dir.write("function.req", "Apparently-From: " + kSender + "\n\nhelp\n");
  dir.write("function.rep", "an old reply that is longer than the new one? no, but it goes\n");
  RunResult r = dir.run();
  EXPECT_EQ(r.status, 0);
  // FUNCTION.REP empties function.rep instead of creating a second file.
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"QUORIMAL.LOG", "function.rep", "function.req"}));
  // Equality also shows that nothing of the old reply is left, before or after the new text.
  EXPECT_EQ(dir.read("function.rep"), long_greeting(kSender) + quote_line("help") + builtin_help());
}

// "F" sorts before "f" in byte order, so Function.Req and Function.Rep are taken. Needs a file
// system that tells letter case apart; otherwise the second write would replace the first file.
TEST(FileNames, AmongSeveralMatchesTheFirstInByteOrderIsTaken) {
  ScratchDir dir;
  dir.write("function.req", "Apparently-From: lower@x\n\nhelp\n");
  dir.write("Function.Req", "Apparently-From: mixed@x\n\nhelp\n");
  dir.write("function.rep", "old lower\n");
  dir.write("Function.Rep", "old mixed\n");
  RunResult r = dir.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Function request for: mixed@x\n>help\n");
  EXPECT_EQ(dir.read("Function.Rep"),
            long_greeting("mixed@x") + quote_line("help") + builtin_help());
  // The match that was not chosen keeps its content.
  EXPECT_EQ(dir.read("function.rep"), "old lower\n");
}

TEST(FileNames, ExactSpellingWinsOverOtherCase) {
  ScratchDir dir;
  dir.write("FUNCTION.REQ", "Apparently-From: exact@x\n\nhelp\n");
  dir.write("Function.Req", "Apparently-From: mixed@x\n\nhelp\n");
  RunResult r = dir.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Function request for: exact@x\n>help\n");
}

// --- The run lock -------------------------------------------------------------

TEST(RunLock, RunWaitsForTheDirectoryLockAndHoldsItThroughout) {
  ScratchDir dir;
  dir.request(kSender, "help\n");
  // flock locks belong to the open file, so this descriptor competes with the one the program
  // opens itself. O_CLOEXEC keeps it from being passed on to the program.
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  // While the directory is locked, the run waits before it opens any file.
  auto waiting = std::async(std::launch::async, [&dir] { return dir.run(); });
  // Half a second without an end is taken as waiting; the missing reply file then shows that the
  // run has not got as far as opening it.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_FALSE(dir.exists("FUNCTION.REP"));
  // Has to come before get(), which would otherwise wait for a run that is itself waiting for this
  // lock.
  ASSERT_EQ(::flock(fd, LOCK_UN), 0);
  RunResult r = waiting.get();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + quote_line("help") + builtin_help());

  // A run that ends through fatal_error holds the lock through its pause.
  auto fatal = std::async(std::launch::async, [&dir] { return dir.run({"SUB"}); });
  // Polls every 50 ms until the lock is seen held or the run is over, so the loop ends even if the
  // lock is never seen. A refused attempt means that the run has it; a successful one means that
  // the test took it and must give it back at once, or it would hold up the run.
  bool seen_held = false;
  while (!seen_held && fatal.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
      seen_held = true;
    else
      ::flock(fd, LOCK_UN);
  }
  RunResult f = fatal.get();
  EXPECT_TRUE(seen_held);
  EXPECT_EQ(f.status, 1);
  // Asked only after get() has returned, when the program has ended and its lock must be gone. The
  // lock taken here goes with the close below.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "released at the end";
  ::close(fd);
}

}  // namespace
}  // namespace quorimal_test
