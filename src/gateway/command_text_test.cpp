/*
 * Pins down, with tables of mail bodies and Subjects, which lines of a mail reach quorimal as
 * commands and how many of the sender's own lines are reported back as skipped. Each row goes
 * through command_text and is compared by expect_text, so a row fails on a wrong count as well as
 * on a wrong command. The first tests pass an empty Subject to look at the body alone; a later one
 * lets the Subject stand in. The last test covers the other direction, the confirmation number a
 * reply puts in its Subject, which command_text reads again when the subscriber answers.
 */
#include "gateway/command_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorimal::gateway {
namespace {

struct Expected {
  std::string lines;
  // Quoted lines, attributions, signatures and blank lines add nothing here. The number matters to
  // the subscriber: the gateway adds a note to its reply when it is above 0.
  int skipped;
};

// EXPECT rather than ASSERT lets the remaining rows of a table run after a failure, and the name
// tells which row it was.
void expect_text(const CommandText& got, const Expected& expected, const std::string& name) {
  EXPECT_EQ(got.lines, expected.lines) << name;
  EXPECT_EQ(got.skipped, expected.skipped) << name;
}

// What a reply looks like once the client has quoted the mail it answers,
// and what of it reaches quorimal.
TEST(CommandText, OnlyTypedCommandsOfTheSendersOwnTextAndQuotedNumbersPass) {
  // In the first row "  query  " keeps its leading blanks and loses the trailing ones, the empty
  // line counts for nothing, and "Hello," and "Ann" make the 2.
  const struct {
    const char* name;
    std::string body;
    Expected out;
  } cases[] = {
      {"commands pass as typed, prose is counted",
       "subscribe fans\n\n  query  \nHello,\nAnn\n",
       {"subscribe fans\n  query\n", 2}},
      {"a line of blanks is no line", " \t\n\xc2\xa0\n", {"", 0}},
      {"quoted commands and the attribution are left out",
       "query\n\nOn 16.12.24 10:00, lists-request@example.org wrote:\n> Thank you.\n>\n> "
       ">subscribe other\n> I don't recognize that command.\n",
       {"query\n", 0}},
      {"a quoted confirmation is passed on, once",
       "On Mon, Dec 16, 2024 at 10:00 AM <lists-request@example.org>\nwrote:\n\n>   confirm "
       "0660BD64\n>\n>> confirm 0660bd64\n> > confirm 12345678\n> confirm 0123456789ABCDEF\n",
       {"confirm 0660bd64\nconfirm 12345678\nconfirm 0123456789abcdef\n", 0}},
      {"not when the sender's own line confirms it",
       "> confirm 0660bd64\nconfirm 0660bd64\n",
       {"confirm 0660bd64\n", 0}},
      {"only exactly two words confirm",
       "> confirm 0660bd64 now\n> confirm 0660bd6\n> please confirm 0660bd64\n"
       "> confirm 0660bd6g\n> confirm 0123456789abcde\n",
       {"", 0}},
      {"the attribution stays when it holds a command",
       "subscribe fans:\n> x\n",
       {"subscribe fans:\n", 0}},
      {"a paragraph of three lines is no attribution", "Hello,\nthanks\nfor this:\n> x\n", {"", 3}},
      {"text after a quote is the sender's own (inline replies)",
       "* lists-request <x@example.org> [2024-12-16]:\n> >query\n\nunsubscribe other\n\n> x\n"
       "Thanks\n",
       {"unsubscribe other\n", 1}},
      {"signature and footer are left out",
       "subscribe fans\n-- \nAnn\nunsubscribe fans\n> confirm 0660bd64\n",
       {"subscribe fans\n", 0}},
      {"a separator whose blank was lost", "query\n--\nunsubscribe fans\n", {"query\n", 0}},
      {"quorimal reads nothing after a tearline", "query\n- x\nunsubscribe fans\n", {"query\n", 0}},
      {"nor after QUIT",
       "query\nquit\nunsubscribe fans\n> confirm 0660bd64\nBye\n",
       {"query\nquit\n", 0}},
      {"footers and signatures of prose",
       "query\n\nKind regards,\nMark Brown\nContoso Ltd. \xe2\x80\x93 Finance\n\nDISCLAIMER: This "
       "e-mail is confidential\nindividual or entity ...\nConfidentiality Notice: ...\n"
       "Helen Clarke\nIndependent Consultant\nSent from my iPhone\nsubscribe fans please\n",
       {"query\n", 10}},
      {"a line longer than quorimal reads at once is no command",
       "subscribe " + std::string(250, 'x') + "\nquery\n",
       {"query\n", 1}},
      {"SET and REVIEW are prose", "Set up the meeting\nreview fans\n", {"", 2}},
  };
  // The empty Subject keeps the fallback out. Any other would stand in for the rows that expect no
  // command, or add a skipped line to those whose body has no text of the sender's.
  for (const auto& c : cases) expect_text(command_text(c.body, ""), c.out, c.name);
}

// Messages that clients include without quoting: from their head on, only a
// confirmation number is taken, and nothing of them is counted.
TEST(CommandText, AnIncludedMessageEndsTheSendersOwnText) {
  // Most of this would do harm if the head above it were missed: "subscribe other" and
  // "unsubscribe fans" are unquoted and would be handed on, and the prose would be counted. The
  // leading line feed puts an empty line under the head.
  const std::string original =
      "\nThank you.\n>subscribe fans\nSend back the following:\n\n  confirm 0660bd64\n\nsubscribe "
      "other\nunsubscribe fans\n";
  const struct {
    const char* name;
    // A hex escape in these strings takes in every hex digit after it, so a letter from a to f
    // that follows one is written as an escape too, as the b of "D\xc3\xa9\x62ut".
    std::string head;
  } heads[] = {
      {"Outlook", "-----Original Message-----\nFrom: lists-request@example.org\n"},
      {"Android", "-------- Original message --------\nFrom: lists-request@example.org \n"},
      {"Gmail's forward",
       "---------- Forwarded message ---------\nFrom: Bob <bob@example.org>\nDate: Sun, Dec 15, "
       "2024\nSubject: fans list\nTo: <ann@example.org>\n"},
      {"Thunderbird's forward", "-------- Forwarded Message --------\nSubject: fans list\n"},
      {"mutt's forward", "----- Forwarded message from Bob <bob@example.org> -----\n"},
      {"a rule of underscores above a header line",
       "________________________________\nVon: lists-request@example.org\n"},
      {"Apple Mail's forward", "Begin forwarded message:\n\nFrom: Bob <bob@example.org>\n"},
      {"Apple Mail's forward in German", "Anfang der weitergeleiteten Nachricht:\n"},
      {"Apple Mail's forward in French",
       "D\xc3\xa9\x62ut du message r\xc3\xa9\x65xp\xc3\xa9\x64i\xc3\xa9 :\n"},
      {"Apple Mail's forward in Spanish", "Inicio del mensaje reenviado:\n"},
      {"Apple Mail's forward in Italian", "Inizio messaggio inoltrato:\n"},
      {"Apple Mail's forward in Dutch", "Begin doorgestuurd bericht:\n"},
      {"Apple Mail's forward in Portuguese", "In\xc3\xad\x63io da mensagem reencaminhada:\n"},
      {"an attribution over text that is not quoted (Yahoo)",
       "    On Monday, December 16, 2024 at 10:00:00 AM GMT+1, lists-request@example.org "
       "<lists-request@example.org> wrote:  \n \n"},
      {"... in German", "Am 16.12.2024 um 10:00 schrieb lists-request@example.org:\n"},
      {"... in French", "Le lun. 16 d\xc3\xa9\x63. 2024 \xc3\xa0 10:00, X a \xc3\xa9\x63rit :\n"},
      {"... in Spanish", "El lun, 16 dic 2024 a las 10:00, X escribi\xc3\xb3:\n"},
      {"... in Italian", "Il giorno lun 16 dic 2024 alle ore 10:00 X ha scritto:\n"},
      {"... in Dutch", "Op ma 16 dec 2024 om 10:00 schreef X:\n"},
      {"... in Portuguese", "Em seg., 16 de dez. de 2024 \xc3\xa0s 10:00, X escreveu:\n"},
      {"... in Swedish, Danish and Norwegian", "Den 16 dec. 2024 kl. 10:00 skrev X:\n"},
      {"... in Finnish", "ma 16. jouluk. 2024 klo 10.00 X (x@example.org) kirjoitti:\n"},
      {"... in Polish", "pon., 16 gru 2024 o 10:00 X napisa\xc5\x82(a):\n"},
      {"... in Czech", "po 16. 12. 2024 v 10:00 odes\xc3\xadlatel X napsal:\n"},
  };
  for (const auto& h : heads) {
    // Of the sender's text "query" passes and "Thanks" is the 1 skipped. The number comes from the
    // included message, so a head that is not recognised shows up as extra commands, a higher
    // count, or both.
    expect_text(command_text("query\nThanks\n\n" + h.head + original, ""),
                {"query\nconfirm 0660bd64\n", 1}, h.name);
  }
}

// Outlook's header block above the message it includes, in the languages
// it ships most: From:, then Sent: or Date:, To: or Cc:, and Subject:.
TEST(CommandText, OutlooksHeaderBlockEndsTheSendersOwnTextInEveryLanguage) {
  const struct {
    const char* language;
    // Labels are written without their colon, which the loop adds. The French ones end in a
    // no-break space (C2 A0), since French sets a space before the colon.
    const char* from;
    const char* sent;
    const char* to;
    const char* subject;
  } languages[] = {
      {"English", "From", "Sent", "To", "Subject"},
      {"English, Outlook for Mac", "From", "Date", "To", "Subject"},
      {"German", "Von", "Gesendet", "An", "Betreff"},
      {"French", "De\xc2\xa0", "Envoy\xc3\xa9\xc2\xa0", "\xc3\x80\xc2\xa0", "Objet\xc2\xa0"},
      {"Spanish", "De", "Enviado el", "Para", "Asunto"},
      {"Italian", "Da", "Inviato", "A", "Oggetto"},
      {"Dutch", "Van", "Verzonden", "Aan", "Onderwerp"},
      {"Portuguese", "De", "Enviado", "Para", "Assunto"},
      {"Brazilian Portuguese", "De", "Enviada em", "Para", "Assunto"},
      {"Swedish", "Fr\xc3\xa5n", "Skickat", "Till", "\xc3\x84mne"},
      {"Danish", "Fra", "Sendt", "Til", "Emne"},
      {"Norwegian", "Fra", "Sendt", "Til", "Emne"},
      {"Finnish", "L\xc3\xa4hett\xc3\xa4j\xc3\xa4", "L\xc3\xa4hetetty", "Vastaanottaja", "Aihe"},
      {"Polish", "Od", "Wys\xc5\x82\x61no", "Do", "Temat"},
      {"Czech", "Od", "Odesl\xc3\xa1no", "Komu", "P\xc5\x99\x65\x64m\xc4\x9bt"},
      {"Japanese", "\xe5\xb7\xae\xe5\x87\xba\xe4\xba\xba",
       "\xe9\x80\x81\xe4\xbf\xa1\xe6\x97\xa5\xe6\x99\x82", "\xe5\xae\x9b\xe5\x85\x88",
       "\xe4\xbb\xb6\xe5\x90\x8d"},
      {"bold, as some clients render it", "*From", "*Sent", "*To", "*Subject"},
  };
  for (const auto& l : languages) {
    // Bold labels have the colon inside the asterisks, as in "*From:* ", so the closing one goes
    // after the colon. The From label decides for the whole row; all four must be marked alike.
    const std::string bold = std::string(l.from).starts_with('*') ? "*" : "";
    std::string body = "Thanks\n\n";
    body.append(l.from).append(":" + bold);
    body.append(" lists-request@example.org <lists-request@example.org>\n");
    body.append(l.sent).append(":" + bold).append(" 16 December 2024 10:00\n");
    body.append(l.to).append(":" + bold).append(" Ann Example <ann@example.org>;\n");
    // The recipients run on into a second line that begins with a blank and has no label. The
    // block must still be followed across it to Subject:.
    body.append(" Bob <bob@example.org>\n");
    // This line holds a command and a number among other words, so it is not exactly "confirm" and
    // a number. The bare confirm line in the text below is what qualifies.
    body.append(l.subject).append(":" + bold).append(" Re: subscribe fans (confirm 0660bd64)\n");
    body.append("\nThank you.\nsubscribe other\n  confirm 0660bd64\nquery\n");
    // The 1 is "Thanks"; the header lines, "Thank you." and the two unquoted commands must leave
    // no trace.
    expect_text(command_text(body, ""), {"confirm 0660bd64\n", 1}, l.language);
  }
  // A From: line alone, or one whose Subject: follows only after an empty
  // line, is the sender's prose.
  expect_text(command_text("From: Ann\nquery\n", ""), {"query\n", 1}, "From: alone");
  // The 3 are the From:, Sent: and Subject: lines, read as prose. Had they been taken for a header
  // block, query would be lost and the count would be 0.
  expect_text(command_text("From: Ann\nSent: today\n\nSubject: x\nquery\n", ""), {"query\n", 3},
              "an empty line in the block");
}

TEST(CommandText, InlineSignedTextIsReadWithoutItsArmour) {
  // Signing puts "- " before lines that begin with a dash, and this has to be undone before the
  // text is judged. The query below the signature must not come through, and the armour must not
  // be counted.
  const std::string signed_text =
      "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nsubscribe fans\n- -query\n- -- \nAnn\n"
      "-----BEGIN PGP SIGNATURE-----\n\niHUEARYIAB0WIQ=\n=AbCd\n-----END PGP SIGNATURE-----\n"
      "query\n";
  // "- -query" is the signed line "-query", a tearline: nothing after it.
  expect_text(command_text(signed_text, "subscribe"), {"subscribe fans\n", 0}, "signed");
  // The armour here is itself quoted, so its removal must not turn the query inside into the
  // sender's own line.
  expect_text(command_text("> -----BEGIN PGP SIGNED MESSAGE-----\n> Hash: SHA1\n>\n> query\n", ""),
              {"", 0}, "a quoted signed message stays quoted");
}

TEST(CommandText, TheSubjectStandsInForABodyWithoutCommands) {
  // Falling back to the Subject does not clear the count: four lines of prose still give 4 beside
  // the Subject's command. A Subject that is no command adds 1 for an empty body, but nothing when
  // the body has text, so "hello" with "my lists" gives 1, not 2.
  const struct {
    const char* name;
    std::string body;
    std::string subject;
    Expected out;
  } cases[] = {
      {"empty body", "", "subscribe fans", {"subscribe fans\n", 0}},
      {"reply prefixes and tags",
       "",
       " Re: AW:[Fans]  RE : Fwd: [x] sv:unsubscribe FANS ",
       {"unsubscribe FANS\n", 0}},
      {"prefixes of other languages",
       "",
       "TR: RV: Odp: VS: Antw: WG: R: I: SV: VB: help",
       {"help\n", 0}},
      {"a body of prose",
       "Hello,\nplease add me.\nThanks,\nAnn\n",
       "subscribe fans",
       {"subscribe fans\n", 4}},
      {"the reply to a confirmation",
       "Thanks!\n\n> I don't recognize that command.\n",
       "Re: subscribe fans (confirm 0660BD64)",
       {"confirm 0660bd64\n", 1}},
      {"a long number", "", "Re: x (confirm 0123456789abcdef)", {"confirm 0123456789abcdef\n", 0}},
      {"a number anywhere in the Subject",
       "",
       "please CONFIRM\t0660bd64!",
       {"confirm 0660bd64\n", 0}},
      {"not a number glued to a word", "", "reconfirm 0660bd64", {"", 1}},
      {"nor one of other length", "", "confirm 0660bd64a", {"", 1}},
      {"a Subject that is no command", "hello\n", "my lists", {"", 1}},
      {"one with more than the command takes", "", "subscribe fans \xe2\x80\x94 thanks", {"", 1}},
      {"counts for an empty body", "\n", "Re: join", {"", 1}},
      {"a body with a command wins", "query\n", "subscribe fans", {"query\n", 0}},
      {"a command after a line quorimal stops at counts for nothing",
       "-x\nquery\n",
       "subscribe fans",
       {"subscribe fans\n", 0}},
      {"no Subject, no body", "", "", {"", 0}},
      {"control characters become blanks", "", "subscribe\rfans\n", {"subscribe fans\n", 0}},
  };
  for (const auto& c : cases) expect_text(command_text(c.body, c.subject), c.out, c.name);

  // These 310 bytes are cut to 255, which leaves 245 of the x. The cut has to come before the
  // check for a typed command, because a body line of 260 bytes is refused as too long.
  const std::string long_subject = "subscribe " + std::string(300, 'x');
  EXPECT_EQ(command_text("", long_subject).lines, long_subject.substr(0, 255) + "\n");
  // A cut never splits a character.
  std::string wide_utf8 = "subscribe ";
  // After the 10 bytes of "subscribe " the limit leaves 245, an odd number, so it falls in the
  // middle of a two-byte character. That half must be dropped whole.
  for (int i = 0; i < 200; ++i) wide_utf8 += "\xC3\xA9";
  EXPECT_EQ(command_text("", wide_utf8).lines.size(),
            255u);  // 10 + 122 characters of two bytes, and the line feed
}

// send_answer in the gateway looks for a number in the reply and then calls one of the two Subject
// functions, so the Subject sent out names the current number or none. A stale one would be
// carried out as a confirmation when the subscriber replies.
TEST(CommandText, TheReplyNamesTheNumberItGivesOutInItsSubjectAndNoOther) {
  // Two numbers are given out and the first one wins; the carriage return at the line's end is not
  // part of it.
  EXPECT_EQ(confirmation_number_in_reply("Thank you.\r\n\r\n>subscribe fans\r\nSend back the "
                                         "following:\r\n\r\n  confirm 0660bd64\r\n\r\n  "
                                         "confirm 12345678\r\n"),
            "0660bd64");
  EXPECT_EQ(confirmation_number_in_reply("  confirm 0123456789abcdef\n"), "0123456789abcdef");
  // The line must start with exactly the two blanks quorimal prints. A quoted line or one with a
  // single blank is not a number given out.
  EXPECT_EQ(confirmation_number_in_reply(">  confirm 0660bd64\n confirm 0660bd64\n"), "");
  // Nine characters and seven are both refused; a number has 8 or 16 hexadecimal digits.
  EXPECT_EQ(confirmation_number_in_reply("  confirm 0660bd64x\n  confirm 0660bd6\n"), "");

  EXPECT_EQ(subject_with_confirmation("subscribe fans", "0660bd64"),
            "subscribe fans (confirm 0660bd64)");
  EXPECT_EQ(subject_with_confirmation("Re: subscribe fans (confirm 11111111) ", "0660bd64"),
            "Re: subscribe fans (confirm 0660bd64)");
  EXPECT_EQ(subject_with_confirmation("x (confirm 0123456789abcdef)", "0660bd64"),
            "x (confirm 0660bd64)");
  // An empty Subject gets words of its own, so that the number does not stand alone.
  EXPECT_EQ(subject_with_confirmation("", "0660bd64"), "your request (confirm 0660bd64)");
  // "(confirm x)" holds no number and stays as the subscriber's own text.
  EXPECT_EQ(subject_with_confirmation("(confirm x) y", "0660bd64"),
            "(confirm x) y (confirm 0660bd64)");
  const std::string long_subject(400, 'x');
  // The long Subject is shortened before the number is added, not after, or the number would be
  // cut off. The blank and the parenthesis take 27 bytes here, which leaves at most 172 for the
  // rest.
  const std::string tagged = subject_with_confirmation(long_subject, "0123456789abcdef");
  EXPECT_LT(tagged.size(), 200u);
  EXPECT_TRUE(tagged.ends_with("(confirm 0123456789abcdef)"));

  EXPECT_EQ(subject_without_confirmation("Re: subscribe fans (confirm 0660bd64)"),
            "Re: subscribe fans");
  // Removal in the middle keeps the blanks on both sides, hence two in a row, and capital digits
  // are recognised as well.
  EXPECT_EQ(subject_without_confirmation("x (confirm 0123456789ABCDEF) y"), "x  y");
  // With nothing to remove the Subject comes back unchanged, outer blanks included.
  EXPECT_EQ(subject_without_confirmation("  my lists (confirm x) "), "  my lists (confirm x) ");
}

}  // namespace
}  // namespace quorimal::gateway
