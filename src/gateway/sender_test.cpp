/*
 * Checks two decisions that follow each other: whom a reply goes to, and whether that reply must
 * be withheld. Header text is parsed into a message, choose_sender picks a sender from it and an
 * optional envelope, and the loop cases hand that choice, with the same message, to
 * reason_not_to_reply. The loop guard is thus tested on choices the real chooser made, so a change
 * in choose_sender can fail its tests too.
 */
#include "gateway/sender.h"

#include <gtest/gtest.h>

#include "gateway/loop_guard.h"

namespace quorimal::gateway {
namespace {

// Each field in `headers` must end with its own line feed: the one added here then makes the empty
// line that ends the header block, and "query" becomes the body. A failed parse is noted with
// EXPECT_TRUE, as gtest's ASSERT macros cannot be used in a function that returns a value.
IncomingMessage message_with(const std::string& headers) {
  IncomingMessage message;
  EXPECT_TRUE(parse_message(headers + "\nquery\n", message));
  return message;
}

using Kind = SenderChoice::Kind;

TEST(ChooseSender, PrefersEnvelopeThenReturnPathThenReplyToThenFrom) {
  // The three fields hold different addresses, so the address that comes back shows which of them
  // was used.
  const std::string all =
      "Return-Path: <rp@example.org>\nReply-To: Ann <rt@example.org>\nFrom: Ann "
      "<from@example.org>\n";
  const struct {
    const char* name;
    // No value and an empty value differ: std::nullopt lets the header fields decide, while "" is
    // a sender that was given and ends the search as the null path, though `all` offers three
    // usable addresses. A null Return-Path: likewise wins over a good From:.
    std::optional<std::string> envelope;
    std::string headers;
    Kind kind;
    const char* address;
    const char* source;
  } cases[] = {
      {"envelope wins", "env@example.org", all, Kind::kAddress, "env@example.org", "envelope"},
      {"envelope taken literally, not parsed as a header", "a@example.org, b@example.org", all,
       Kind::kAddress, "a@example.org, b@example.org", "envelope"},
      {"envelope in brackets", "<env@example.org>", all, Kind::kAddress, "env@example.org",
       "envelope"},
      {"empty envelope is the null path", "", all, Kind::kNullPath, "", "envelope"},
      {"<> envelope is the null path", "<>", all, Kind::kNullPath, "", "envelope"},
      {"return-path", std::nullopt, all, Kind::kAddress, "rp@example.org", "Return-Path"},
      {"null return-path", std::nullopt, "Return-Path: <>\nFrom: from@example.org\n",
       Kind::kNullPath, "", "Return-Path"},
      {"reply-to", std::nullopt, "Reply-To: rt@example.org\nFrom: from@example.org\n",
       Kind::kAddress, "rt@example.org", "Reply-To"},
      {"from", std::nullopt, "From: \"A, B\" <from@example.org>\n", Kind::kAddress,
       "from@example.org", "From"},
      {"nothing", std::nullopt, "Subject: hi\n", Kind::kNone, "", ""},
      {"unreadable from", std::nullopt, "From: ;;;\n", Kind::kNone, "", ""},
  };
  for (const auto& c : cases) {
    const SenderChoice choice = choose_sender(c.envelope, message_with(c.headers));
    EXPECT_EQ(choice.kind, c.kind) << c.name;
    EXPECT_EQ(choice.address, c.address) << c.name;
    EXPECT_EQ(choice.source, c.source) << c.name;
  }
}

// Only the presence of a reason is checked, not which one. A new case should therefore hold a
// single ground for refusal, with everything else ordinary, or it may pass on account of another
// rule.
TEST(LoopGuard, RefusesBouncesAutoRepliesListTrafficAndMailSoftware) {
  const struct {
    const char* name;
    std::optional<std::string> envelope;
    std::string headers;
  } refused[] = {
      {"null envelope sender", "", "From: ann@example.org\n"},
      {"auto-replied", "ann@example.org", "From: ann@example.org\nAuto-Submitted: auto-replied\n"},
      {"auto-generated with parameter", "ann@example.org",
       "From: ann@example.org\nAuto-Submitted: Auto-Generated; owner-email=x@example.org\n"},
      {"precedence bulk", "ann@example.org", "From: ann@example.org\nPrecedence: bulk\n"},
      {"precedence list", "ann@example.org", "From: ann@example.org\nPrecedence: List\n"},
      {"precedence junk", "ann@example.org", "From: ann@example.org\nPrecedence: junk\n"},
      {"old autoresponder", "ann@example.org", "From: ann@example.org\nX-Autoreply: yes\n"},
      {"list traffic", "ann@example.org", "From: ann@example.org\nList-Id: <fans.example.org>\n"},
      {"mailer-daemon envelope", "MAILER-DAEMON@example.org", "From: ann@example.org\n"},
      {"postmaster in From", "ann@example.org", "From: Postmaster <postmaster@example.org>\n"},
      {"owner- sender", "owner-fans@example.org", "From: ann@example.org\n"},
      {"our own loop header", "ann@example.org",
       "From: ann@example.org\nX-Loop: lists@example.org\n"},
      {"our own address", "lists@example.org", "From: lists@example.org\n"},
      {"precedence auto_reply", "ann@example.org",
       "From: ann@example.org\nPrecedence: auto_reply\n"},
      {"report subject", "ann@example.org",
       "From: ann@example.org\nSubject: Undeliverable: subscribe fans\n"},
      {"encoded report subject", "ann@example.org",
       "From: ann@example.org\nSubject: =?utf-8?B?RGVsaXZlcnkgZmFpbHVyZSBub3RpZmljYXRpb25=?=\n"},
      {"delivery report", "ann@example.org",
       "From: ann@example.org\nMIME-Version: 1.0\nContent-Type: multipart/report; boundary=r\n"},
  };
  for (const auto& c : refused) {
    const IncomingMessage message = message_with(c.headers);
    EXPECT_TRUE(
        reason_not_to_reply(message, choose_sender(c.envelope, message), "lists@example.org"))
        << c.name;
  }
}

// Near misses of the refusals above: Auto-Submitted: and Precedence: must be judged by their
// values, as "no" and "first-class" do not stop a reply.
TEST(LoopGuard, AnswersOrdinaryRequests) {
  const struct {
    const char* name;
    std::string headers;
  } answered[] = {
      {"plain", "From: ann@example.org\n"},
      {"request subject", "From: ann@example.org\nSubject: subscribe fans\n"},
      {"auto-submitted no", "From: ann@example.org\nAuto-Submitted: no\n"},
      {"precedence first-class", "From: ann@example.org\nPrecedence: first-class\n"},
      {"someone else's loop header", "From: ann@example.org\nX-Loop: other-list@example.org\n"},
  };
  for (const auto& c : answered) {
    const IncomingMessage message = message_with(c.headers);
    const auto reason = reason_not_to_reply(message, choose_sender("ann@example.org", message),
                                            "lists@example.org");
    // On failure the message shows the reason the guard gave, which tells the rule that was too
    // strict.
    EXPECT_FALSE(reason) << c.name << ": " << reason.value_or("");
  }
}

}  // namespace
}  // namespace quorimal::gateway
