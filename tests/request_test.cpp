// End-to-end: starting and ending a run, the request's headers, the
// greeting, the QUORIMAL variable and the command line.
#include <gtest/gtest.h>

#include <optional>

#include "harness.h"
#include "messages.h"

namespace quorimal_test {
namespace {

// Runs the program in scratch directories and checks what it leaves behind: the exit status, the
// echo of commands on standard output, the banner and warnings on standard error, and the reply,
// list and log files. Tables of cases put the request, environment or arguments beside the
// expected results, and the directory is filled before the run because the program takes its input
// from files there. Two tables hand their runs to concurrently() and check the outcomes afterwards
// by index. Expected replies are joined in the order the program writes them: greeting, quoted
// command if it came from the request body, answer.
const std::string kSender = "joe@example.com";

// The banner and the quoted command are spelled out here, where later tests call banner() and
// quote_line(), so this test still notices if program and helper change together. It also fixes
// which text goes where: the echo to standard output, the banner to standard error.
TEST(Request, AnswersHelpWithTheBuiltInText) {
  ScratchDir dir;
  dir.request("joe@example.com", "help\n");
  RunResult r = dir.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("FUNCTION.REP"),
            long_greeting("joe@example.com") + crlf("\n>help\n") + builtin_help());
  EXPECT_EQ(r.out, "Function request for: joe@example.com\n>help\n");
  EXPECT_EQ(r.err, "QUORIMAL processor for FLIV compile Jan 14 1996.\n");
}

// --- The ends of a run that go through fatal_error ----------------------

TEST(RequestEnds, FatalEndsLeaveTheFilesAsTheTableSays) {
  // The rows that must fail at the arguments start from this valid request, so that the request
  // itself cannot be the cause. Its help command shows up in none of the expected replies, because
  // the run ends before any command.
  const std::string request = "Apparently-From: " + kSender + "\n\nhelp\n";
  auto with_request = [](std::string text) {
    // The text is captured by copy because the returned function is called only later, when the
    // parameter of with_request is gone; a reference would dangle.
    return [text](const ScratchDir& d) { d.write("FUNCTION.REQ", text); };
  };
  // A row gives, in order, its name, the setup, the arguments, the fatal message, the standard
  // output, the files left in the directory and the reply's text. The last three rows go on with
  // the reply's file name, the environment and the expected warning. An empty standard output
  // shows that the run ended before it accepted a sender.
  std::vector<FatalCase> cases = {
      // Step 2: no request file. A reply from before is left as it was.
      {"request file missing",
       [](const ScratchDir& d) { d.write("FUNCTION.REP", "old\r\n"); },
       {},
       kNoRequest,
       "",
       {"FUNCTION.REP"},
       "old\r\n"},
      {"request file missing, no reply before",
       [](const ScratchDir&) {},
       {},
       kNoRequest,
       "",
       {},
       ""},
      // Step 6: no sender address. The reply file exists, empty.
      {"empty request file",
       with_request(""),
       {},
       kNoSender,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       ""},
      {"first line empty",
       with_request("\nApparently-From: " + kSender + "\n\nhelp\n"),
       {},
       kNoSender,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       ""},
      {"no Apparently-From header",
       with_request("From: " + kSender + "\nSubject: x\n\nhelp\n"),
       {},
       kNoSender,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       ""},
      {"header present but empty",
       with_request("Apparently-From:\n\nhelp\n"),
       {},
       kNoSender,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       ""},
      {"header of blanks only",
       with_request("Apparently-From:     \n\nhelp\n"),
       {},
       kNoSender,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       ""},
      {"header name in lower case",
       with_request("apparently-from: " + kSender + "\n\nhelp\n"),
       {},
       kNoSender,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       ""},
      {"blank before the header name",
       with_request(" Apparently-From: " + kSender + "\n\nhelp\n"),
       {},
       kNoSender,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       ""},
      {"header only in the body",
       with_request("From: x\n\nApparently-From: " + kSender + "\nhelp\n"),
       {},
       kNoSender,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       ""},
      {"second header empty",
       with_request("Apparently-From: " + kSender + "\nApparently-From:\n\nhelp\n"),
       {},
       kNoSender,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       ""},
      {"Ctrl-Z before the header",
       with_request("From: x\n\x1a"
                    "Apparently-From: " +
                    kSender + "\n\nhelp\n"),
       {},
       kNoSender,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       ""},
      // Step 10: the greeting has been written; no command has run, so no log.
      {"one argument",
       with_request(request),
       {"SUB"},
       kOneArgument,
       "Function request for: " + kSender + "\n",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       long_greeting(kSender)},
      {"one argument, after QUORIMAL.TXT",
       [request](const ScratchDir& d) {
         d.write("FUNCTION.REQ", request);
         // With an intro file the reply opens with its text and the short greeting. Both are
         // expected in full, which shows that the greeting is finished before the lone argument is
         // refused.
         d.write("QUORIMAL.TXT", "Intro\n");
       },
       {"ALPHA"},
       kOneArgument,
       "Function request for: " + kSender + "\n",
       {"FUNCTION.REP", "FUNCTION.REQ", "QUORIMAL.TXT"},
       "Intro\r\n" + short_greeting(kSender)},
      {"first argument QUERY",
       [request](const ScratchDir& d) {
         d.write("FUNCTION.REQ", request);
         // The list exists, so the refusal is due to the word QUERY as first argument and not to a
         // missing list.
         d.write("ALPHA.ML", "");
       },
       {"QUERY", "ALPHA"},
       kRtfm,
       "Function request for: " + kSender + "\n",
       {"ALPHA.ML", "FUNCTION.REP", "FUNCTION.REQ"},
       long_greeting(kSender)},
      {"first argument help",
       with_request(request),
       {"help", "ALPHA", "BETA"},
       kRtfm,
       "Function request for: " + kSender + "\n",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       long_greeting(kSender)},
      {"first argument SU",
       with_request(request),
       {"SU", "ALPHA"},
       kRtfm,
       "Function request for: " + kSender + "\n",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       long_greeting(kSender)},
      // The order of the steps: the files before the environment, the
      // sender before the arguments.
      {"environment not read before the files",
       [](const ScratchDir&) {},
       {"QUERY", "X"},
       kNoRequest,
       "",
       {},
       "",
       "FUNCTION.REP",
       {{"QUORIMAL", "bogus"}},
       ""},
      {"environment read before the sender",
       with_request("Subject: x\n\nhelp\n"),
       {"QUERY", "X"},
       kNoSender,
       "",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       "",
       "FUNCTION.REP",
       {{"QUORIMAL", "bogus"}},
       "Unknown QUORIMAL option in environment: bogus\n"},
      {"arguments after the greeting",
       with_request(request),
       {"QUERY", "X"},
       kRtfm,
       "Function request for: " + kSender + "\n",
       {"FUNCTION.REP", "FUNCTION.REQ"},
       long_greeting(kSender),
       "FUNCTION.REP",
       {{"QUORIMAL", "confirm bogus"}},
       "Unknown QUORIMAL option in environment: bogus\n"},
  };
  // The last three rows tell the order of steps by what becomes visible. With QUORIMAL=bogus, a
  // missing request file gives no warning; a missing sender gives the warning but no "Function
  // request for" line, although QUERY X is wrong too; and with a valid request the warning, that
  // line and the greeting all appear before QUERY is refused.
  expect_fatal_ends(cases);
}

// --- The loop guard (step 8) -----------------------------------------------

TEST(RequestEnds, LoopGuardRefusesOtherProcessorsAtOnce) {
  struct Case {
    std::string sender;
    std::string old_reply_name;  // a reply file from before, or empty
  };
  // The addresses hold the word wholly in small or wholly in capital letters, in the local part,
  // in the domain, or buried in a longer word as in joequorimalfan. The match is thus on the text
  // anywhere in the sender, not on a whole word or on the host name alone.
  std::vector<Case> cases = {
      {"robot@quorimal.example.org", ""},
      {"quorimal-robot@example.org", "FUNCTION.REP"},
      {"QUORIMAL@EXAMPLE.ORG", ""},
      {"list@host.QUORIMAL.net", "function.rep"},
      {"Joe <joequorimalfan@example.org>", ""},
  };
  struct Outcome {
    // Held by pointer so that the directory moves out of the worker together with the result and
    // lives until the checks below have read it.
    std::unique_ptr<ScratchDir> dir;
    RunResult result;
  };
  // The worker only runs the program and makes no checks. These follow in the loop below, where
  // SCOPED_TRACE, which works per thread, can name the case; outcomes[i] belongs to cases[i].
  auto outcomes = concurrently(cases, [](const Case& c) {
    Outcome o{std::make_unique<ScratchDir>(), {}};
    o.dir->request(c.sender, "help\n");
    // An old reply must vanish as well, even under the lower-case name function.rep, since the
    // check below allows FUNCTION.REQ alone to remain.
    if (!c.old_reply_name.empty()) o.dir->write(c.old_reply_name, "old reply\r\n");
    o.result = o.dir->run();
    return o;
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].sender);
    const RunResult& r = outcomes[i].result;
    EXPECT_EQ(r.status, 1);
    // The time limit is part of the behaviour under test: a refusal that waited before ending
    // would still give the right texts and status, and only this line would catch it.
    EXPECT_LT(r.seconds, 2.0) << "no pause";
    EXPECT_EQ(r.out, "Function request for: " + cases[i].sender + "\n");
    EXPECT_EQ(r.err, banner() + kLoopGuardRefusal);
    // Nothing remains of the reply, and no command ran.
    EXPECT_EQ(outcomes[i].dir->entries(), std::vector<std::string>{"FUNCTION.REQ"});
  }
}

// The counterpart of the loop guard test: a spelling that mixes cases gets a normal answer, even
// QUORIMAl with just its last letter small. Making the guard ignore case would turn these senders
// away and fail here.
TEST(RequestEnds, MixedCaseQuorimalIsAnswered) {
  for (std::string sender : {"Quorimal@example.org", "joe@QuOrImAl.example.org", "QUORIMAl@x"}) {
    SCOPED_TRACE(sender);
    ScratchDir dir;
    dir.request(sender, "help\n");
    RunResult r = dir.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner());
    EXPECT_EQ(r.out, "Function request for: " + sender + "\n>help\n");
    EXPECT_EQ(dir.read("FUNCTION.REP"),
              long_greeting(sender) + quote_line("help") + builtin_help());
  }
}

// --- The environment variable QUORIMAL --------------------------------------

// With ALPHA.ML present, SUBSCRIBE ALPHA shows the confirmation mode: on, it
// starts a confirmation; off, it subscribes at once.
TEST(Environment, QuorimalVariableSwitchesConfirmationAndWarnsOfOtherWords) {
  struct Case {
    std::string name;                  // the variable's name
    // No value and an empty value are separate cases: the first adds nothing to the environment,
    // the second sets the variable to an empty text. Both must leave confirmation off without a
    // warning.
    std::optional<std::string> value;  // unset when empty
    bool confirmation;
    std::string warnings;
  };
  // An unknown word of 1500 characters must come back uncut in its warning, and the confirm that
  // follows it must still take effect.
  const std::string long_word(1500, 'w');
  std::string many_confirms;
  // Saying a known word again must neither warn nor switch the mode back off, however long the
  // value grows.
  for (int i = 0; i < 300; ++i) many_confirms += "CoNfIrM ";  // 2400 characters
  // The value is split into words at blanks, tabs, CR and LF, and a word counts only when it
  // matches as a whole, in any case: CONF and CONFIRMED are both unknown. The variable's own name
  // may be in any case too. An unknown word draws one warning, in the order given, and does not
  // stop the words after it. EXPIRE=0 and EXPIRE=3651 lie just outside the accepted range, and
  // EXPIRE=7d fails for the letter after the number.
  std::vector<Case> cases = {
      {"QUORIMAL", std::nullopt, false, ""},
      {"QUORIMAL", "confirm", true, ""},
      {"QUORIMAL", "CONFIRM extra", true, "Unknown QUORIMAL option in environment: extra\n"},
      {"QUORIMAL", "CONFIRMED", false, "Unknown QUORIMAL option in environment: CONFIRMED\n"},
      {"QUORIMAL", " \t  \t", false, ""},
      {"QUORIMAL", "", false, ""},
      {"quorimal", "confirm", true, ""},
      {"Quorimal", "CONFIRM", true, ""},
      {"QUORIMAL", "\r\n\tConfirm\r\n confirm  ", true, ""},
      {"QUORIMAL", "first CONFIRM second", true,
       "Unknown QUORIMAL option in environment: first\n"
       "Unknown QUORIMAL option in environment: second\n"},
      {"QUORIMAL", "CONF", false, "Unknown QUORIMAL option in environment: CONF\n"},
      {"QUORIMAL", many_confirms, true, ""},
      // EXPIRE=DAYS takes 1 to 3650 days; anything else is an unknown word.
      {"QUORIMAL", "expire=30 CONFIRM", true, ""},
      {"QUORIMAL", "EXPIRE=0 EXPIRE=3651 EXPIRE= EXPIRE=7d", false,
       "Unknown QUORIMAL option in environment: EXPIRE=0\n"
       "Unknown QUORIMAL option in environment: EXPIRE=3651\n"
       "Unknown QUORIMAL option in environment: EXPIRE=\n"
       "Unknown QUORIMAL option in environment: EXPIRE=7d\n"},
      {"QUORIMAL", long_word + " confirm", true,
       "Unknown QUORIMAL option in environment: " + long_word + "\n"},
  };
  struct Outcome {
    std::unique_ptr<ScratchDir> dir;
    RunResult result;
  };
  auto outcomes = concurrently(cases, [](const Case& c) {
    Outcome o{std::make_unique<ScratchDir>(), {}};
    o.dir->request(kSender, "SUBSCRIBE alpha\n");
    // The list starts empty, so afterwards its content alone tells the modes apart: still empty
    // when a confirmation was started, the sender's line when the subscription was made at once.
    o.dir->write("ALPHA.ML", "");
    std::map<std::string, std::string> env;
    if (c.value) env[c.name] = *c.value;
    o.result = o.dir->run({}, env);
    return o;
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name + "=" + c.value.value_or("(unset)"));
    const ScratchDir& dir = *outcomes[i].dir;
    const RunResult& r = outcomes[i].result;
    EXPECT_EQ(r.status, 0);
    // Compared whole, so an unexpected warning fails the case just as a missing one does. The
    // warnings follow the banner and do not change the exit status, which stays 0 even for unknown
    // words.
    EXPECT_EQ(r.err, banner() + c.warnings);
    std::string reply = dir.read("FUNCTION.REP");
    if (c.confirmation) {
      // One line of the reply is searched for here instead of comparing it whole; the untouched
      // list and the new quorimal.con then show that the subscription is only pending.
      EXPECT_NE(reply.find("You are in the process of being subscribed to list ALPHA.\r\n"),
                std::string::npos)
          << reply;
      EXPECT_EQ(dir.read("ALPHA.ML"), "");
      EXPECT_TRUE(dir.exists("quorimal.con"));
    } else {
      EXPECT_EQ(reply, long_greeting(kSender) + quote_line("SUBSCRIBE alpha") +
                           crlf("List ALPHA:  Subscribed.\nSorry, no FAQ file for ALPHA.\n"));
      EXPECT_EQ(dir.read("ALPHA.ML"), kSender + "\r\n");
      EXPECT_FALSE(dir.exists("quorimal.con"));
    }
  }
}

// --- The greeting -------------------------------------------------------------

TEST(Greeting, IntroFileIsCopiedAndTakesTheShortGreeting) {
  struct Case {
    std::string name;
    std::function<void(const ScratchDir&)> setup;
    std::string head;  // what precedes the quoted commands
  };
  auto intro = [](std::string name, std::string text) {
    // Name and text are captured by copy, as the function outlives this call. The text is written
    // with the line ends it has here, so the rows can tell LF input from CR LF input.
    return [name, text](const ScratchDir& d) { d.write(name, text); };
  };
  // LF becomes CR LF in the reply, while an existing CR LF is not doubled. A last line without an
  // end gets none, so the greeting follows "Hi" directly. An empty intro file still selects the
  // short greeting, but a directory of that name counts as no intro file. In the Ctrl-Z row the
  // literal is split after \x1a because the A and f of "After" would otherwise be read as further
  // hex digits.
  std::vector<Case> cases = {
      {"no intro file", [](const ScratchDir&) {}, long_greeting(kSender)},
      {"LF lines", intro("QUORIMAL.TXT", "Welcome to the lists.\nRead on.\n"),
       "Welcome to the lists.\r\nRead on.\r\n" + short_greeting(kSender)},
      {"CR LF lines", intro("QUORIMAL.TXT", "Welcome to the lists.\r\nRead on.\r\n"),
       "Welcome to the lists.\r\nRead on.\r\n" + short_greeting(kSender)},
      {"percent signs copied", intro("QUORIMAL.TXT", "100% %s %d %n\n"),
       "100% %s %d %n\r\n" + short_greeting(kSender)},
      {"last line without line end", intro("QUORIMAL.TXT", "Hi"), "Hi" + short_greeting(kSender)},
      {"empty intro file is shown", intro("QUORIMAL.TXT", ""), short_greeting(kSender)},
      {"Ctrl-Z ends the intro file",
       intro("QUORIMAL.TXT",
             "Before\n\x1a"
             "After\n"),
       "Before\r\n" + short_greeting(kSender)},
      {"intro file in lower case", intro("quorimal.txt", "lower\n"),
       "lower\r\n" + short_greeting(kSender)},
      {"intro file a directory", [](const ScratchDir& d) { d.make_dir("QUORIMAL.TXT"); },
       long_greeting(kSender)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.request(kSender, "help\n");
    c.setup(dir);
    RunResult r = dir.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner());
    // The intro affects only the head: whatever the file held, even a Ctrl-Z, the command is then
    // quoted and answered as usual.
    EXPECT_EQ(dir.read("FUNCTION.REP"), c.head + quote_line("help") + builtin_help());
  }
}

// --- The header block, end to end --------------------------------------------

TEST(Headers, SenderAndBodyFollowTheHeaderRules) {
  struct Case {
    std::string name;
    std::string request;
    std::string sender;
    std::vector<std::string> body;  // the command lines executed, in order
  };
  // "X-Pad: " has 7 characters, so 1015 more make a line of exactly 1022. Such a line fills one
  // piece as the program reads it, and its line feed is left over as a piece of its own, which
  // looks like an empty line and ends the header block.
  const std::string pad1022 = "X-Pad: " + std::string(1022 - 7, 'p');
  // One character shorter, 7 + 1014 = 1021, the line and its line feed fit in one piece. The block
  // then goes on, help is passed over as a header line, and only quit after the real empty line is
  // run.
  const std::string pad1021 = "X-Pad: " + std::string(1021 - 7, 'p');
  const std::string long_value(300, 'v');
  // With the 17 characters of "Apparently-From: " before it, this value of 1102 characters makes a
  // line of 1119. The first piece takes 1022 of them, 1005 from the value, and the 97 left over
  // must not be taken for a new header or replace the sender.
  const std::string very_long_value = std::string(1100, 'w') + "@x";
  // Only blanks are skipped after the colon: a tab stops the skipping and stays in the sender, as
  // do trailing blanks. Ctrl-Z ends the input wherever it stands: in the header block it leaves
  // the sender found so far and an empty body, and in the body "fa" before it is still run as a
  // command, but quit is never reached. A request without an empty line has no body at all, yet
  // the run succeeds.
  std::vector<Case> cases = {
      {"last header wins",
       "Apparently-From: first@x\nFrom: y\nApparently-From: second@x\n\nhelp\n",
       "second@x",
       {"help"}},
      {"no blank after the colon", "Apparently-From:joe@x\n\nhelp\n", "joe@x", {"help"}},
      {"blanks after the colon skipped, trailing kept",
       "Apparently-From:   joe@x  \n\nhelp\n",
       "joe@x  ",
       {"help"}},
      {"tab after the colon kept", "Apparently-From:\tjoe@x\n\nhelp\n", "\tjoe@x", {"help"}},
      {"blanks then tab", "Apparently-From:  \t joe@x\n\nhelp\n", "\t joe@x", {"help"}},
      {"display name taken whole",
       "Apparently-From: Joe Bloggs <joe@x> (home)\n\nhelp\n",
       "Joe Bloggs <joe@x> (home)",
       {"help"}},
      {"percent signs in the address", "Apparently-From: %s%n%d@x\n\nhelp\n", "%s%n%d@x", {"help"}},
      {"continuation line skipped",
       "Apparently-From: joe@x\n (comment)\n\tmore\n\nhelp\n",
       "joe@x",
       {"help"}},
      {"header in the body does not count",
       "Apparently-From: joe@x\n\nApparently-From: other@x\nhelp\n",
       "joe@x",
       {"Apparently-From: other@x", "help"}},
      {"no empty line: empty body", "From: y\nApparently-From: joe@x\nhelp\nquit\n", "joe@x", {}},
      {"no empty line, no last line end", "Apparently-From: joe@x", "joe@x", {}},
      {"CR LF line ends",
       "From: y\r\nApparently-From: joe@x\r\n\r\nhelp\r\nquit\r\n",
       "joe@x",
       {"help", "quit"}},
      {"line of blanks does not end the block",
       "Apparently-From: joe@x\n   \nhelp\n\nquit\n",
       "joe@x",
       {"quit"}},
      {"Ctrl-Z in the header block",
       "Apparently-From: joe@x\nX: y\x1a\nApparently-From: other@x\n\nhelp\n",
       "joe@x",
       {}},
      {"Ctrl-Z in the body",
       "Apparently-From: joe@x\n\nhelp\nfa\x1aq\nquit\n",
       "joe@x",
       {"help", "fa"}},
      {"line of 1022 characters: its line feed ends the block",
       "Apparently-From: joe@x\n" + pad1022 + "\nhelp\n\nquit\n",
       "joe@x",
       {"help", "quit"}},
      {"line of 1022 characters with CR LF",
       "Apparently-From: joe@x\r\n" + pad1022 + "\r\nhelp\r\n\r\nquit\r\n",
       "joe@x",
       {"help", "quit"}},
      {"line of 1021 characters",
       "Apparently-From: joe@x\n" + pad1021 + "\nhelp\n\nquit\n",
       "joe@x",
       {"quit"}},
      {"value longer than 255 is cut",
       "Apparently-From: " + long_value + "\n\nhelp\n",
       long_value.substr(0, 255),
       {"help"}},
      {"value beyond the 1022-character piece",
       "Apparently-From: " + very_long_value + "\nApparently-Fr\n\nhelp\n",
       very_long_value.substr(0, 255),
       {"help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("FUNCTION.REQ", c.request);
    RunResult r = dir.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner());
    std::string out = "Function request for: " + c.sender + "\n";
    // The echo on standard output shows which lines were taken as commands and in what order, so
    // this comparison is what proves where the header block ended. Empty body lines leave no echo.
    for (const std::string& line : c.body) out += ">" + line + "\n";
    EXPECT_EQ(r.out, out);
    std::string reply = dir.read("FUNCTION.REP");
    // Only the start of the reply is compared, since what follows depends on the commands. A reply
    // shorter than the greeting makes substr return less text and the check fails without an
    // exception.
    EXPECT_EQ(reply.substr(0, long_greeting(c.sender).size()), long_greeting(c.sender));
    // One log entry is expected per executed line, including lines that are no known command, such
    // as "Apparently-From: other@x" in the body.
    EXPECT_EQ(log_entries(dir).size(), c.body.size());
  }
}

// --- Arguments on the command line ------------------------------------------

TEST(CommandLine, SubscribeTakesEveryListInOrderWithoutReadingTheBody) {
  ScratchDir dir;
  // Neither body line may run when there are arguments: help would add its text to the reply, and
  // the unsubscribe would take the sender off ALPHA again.
  dir.request(kSender, "help\nunsubscribe alpha\n");
  dir.write("ALPHA.ML", "other@x\n");
  dir.write("BETA.ML", "");
  RunResult r = dir.run({"subscribe", "ALPHA", "BETA"}, {{"TZ", "UTC"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, banner());
  EXPECT_EQ(r.out, "Function request for: " + kSender + "\n");  // no echo
  EXPECT_EQ(
      dir.read("FUNCTION.REP"),
      long_greeting(kSender) + crlf("List ALPHA:  Subscribed.\nSorry, no FAQ file for ALPHA.\n"
                                    "List BETA:  Subscribed.\nSorry, no FAQ file for BETA.\n"));
  // The new member goes in front of the existing ones, and the old line, stored with LF alone, is
  // written back with CR LF.
  EXPECT_EQ(dir.read("ALPHA.ML"), kSender + "\r\nother@x\r\n");
  EXPECT_EQ(dir.read("BETA.ML"), kSender + "\r\n");
  // The log holds the short form SUB although the argument was "subscribe", with an entry for each
  // list in the order of the arguments.
  EXPECT_EQ(log_entries(dir),
            (std::vector<std::string>{"Userid: " + kSender + ", command: SUB ALPHA",
                                      "Userid: " + kSender + ", command: SUB BETA"}));
}

TEST(CommandLine, VerbInAnyFormIsLoggedAsSubOrUns) {
  struct Case {
    std::vector<std::string> args;
    std::string reply;
    std::vector<std::string> log;
  };
  // The first three letters decide the verb in any case, so sUbMiT subscribes, while the two
  // letters SU are refused in the table of fatal ends. The log keeps the list name as typed, "SUB
  // alpha", where the reply shows it in capitals. A name given twice is handled and logged twice.
  // A list that cannot be reached is reported in the reply, and the status stays 0.
  std::vector<Case> cases = {
      {{"SUB", "alpha"},
       "List ALPHA:  Subscribed.\nSorry, no FAQ file for ALPHA.\n",
       {"Userid: " + kSender + ", command: SUB alpha"}},
      {{"sUbMiT", "ALPHA"},
       "List ALPHA:  Subscribed.\nSorry, no FAQ file for ALPHA.\n",
       {"Userid: " + kSender + ", command: SUB ALPHA"}},
      {{"unsubscribe", "alpha", "alpha"},
       "List ALPHA:  Already unsubscribed.\nList ALPHA:  Already unsubscribed.\n",
       {"Userid: " + kSender + ", command: UNS alpha",
        "Userid: " + kSender + ", command: UNS alpha"}},
      {{"UNS", "NOSUCH"},
       "Could not access mailing list \"NOSUCH\".\n",
       {"Userid: " + kSender + ", command: UNS NOSUCH"}},
      // List names from the command line are not cleaned; a slash never
      // reaches the file system, so SUB/X.ml below is not touched.
      {{"SUB", "sub/x"},
       "Could not access mailing list \"SUB/X\".\n",
       {"Userid: " + kSender + ", command: SUB sub/x"}},
      {{"SUB", "../alpha"},
       "Could not access mailing list \"../ALPHA\".\n",
       {"Userid: " + kSender + ", command: SUB ../alpha"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ScratchDir dir;
    dir.request(kSender, "help\n");
    dir.write("ALPHA.ML", "");
    dir.make_dir("SUB");
    // This gives sub/x a real list to hit, so the refusal in that case is not merely due to a
    // missing file, and a name passed on with its slash would show as a change in this file.
    dir.write("SUB/X.ml", "");
    RunResult r = dir.run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner());
    EXPECT_EQ(dir.read("FUNCTION.REP"), long_greeting(kSender) + crlf(c.reply));
    EXPECT_EQ(log_entries(dir), c.log);
    EXPECT_EQ(dir.read("SUB/X.ml"), "");
  }
}

// The mode applies to arguments just as it does to commands in the body: the list stays empty
// until the subscription is confirmed. The command is logged as an ordinary SUB, and being the
// sole entry it also shows that the help in the body was not run.
TEST(CommandLine, SubscribeStartsAConfirmationWhenTheModeIsOn) {
  ScratchDir dir;
  dir.request(kSender, "help\n");
  dir.write("ALPHA.ML", "");
  RunResult r = dir.run({"SUB", "ALPHA"}, {{"QUORIMAL", "CONFIRM"}});
  EXPECT_EQ(r.status, 0);
  std::string reply = dir.read("FUNCTION.REP");
  EXPECT_NE(reply.find("You are in the process of being subscribed to list ALPHA.\r\n"),
            std::string::npos)
      << reply;
  EXPECT_EQ(dir.read("ALPHA.ML"), "");
  EXPECT_EQ(log_entries(dir),
            std::vector<std::string>{"Userid: " + kSender + ", command: SUB ALPHA"});
}

}  // namespace
}  // namespace quorimal_test
