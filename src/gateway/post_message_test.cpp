/*
 * Runs small in-memory mails through read_post, then compares the exact bytes distributed_post
 * builds and the names post_id gives. The input strings outlive each Post, which only holds views
 * into them.
 */
#include "gateway/post_message.h"

#include <gtest/gtest.h>

namespace quorimal::gateway {
namespace {

// Received: is no delivery field, so stripping stops there, and the Return-Path: line in the body
// must survive.
constexpr const char* kSent =
    "Received: from mx.example.net by mail.example.org\n"
    "DKIM-Signature: v=1; d=example.net;\n\tb=abc\n"
    "From: Zed <zed@example.net>\n"
    "Subject: Hello\n"
    "Message-ID: <m1@example.net>\n"
    "\n"
    "Return-Path: <not a field here>\n"
    "Hello.\n";

// What the local delivery to the list puts in front of the mail goes, or
// stays as trace; the rest is the poster's, byte for byte, and the post's
// name does not change with how it was delivered.
TEST(PostMessage, TheDeliverysFieldsGoAndThePostersBytesStay) {
  const std::string first = std::string("From zed@example.net Sat Jan  6 10:00:00 2024\n") +
                            "Return-Path: <zed@example.net>\n" +
                            "Delivered-To: fans@example.org\n" +
                            "X-Original-To: fans@example.org\n" + kSent;
  // The same post with another mbox date and other delivery fields. "Return-path" also shows that
  // field names match in any case; all three fields are dropped, so nothing stays in front of
  // kSent.
  const std::string again = std::string("From zed@example.net Sun Jan  7 11:00:00 2024\n") +
                            "Return-path: <zed@example.net>\n" + "Envelope-to: fans@example.org\n" +
                            "Delivery-date: Sun, 07 Jan 2024 11:00:00 +0000\n" + kSent;
  Post post;
  ASSERT_TRUE(read_post(first, post));
  EXPECT_EQ(post.from_address, "zed@example.net");
  EXPECT_EQ(post.message.subject, "Hello");
  EXPECT_EQ(distributed_post(post, "List-Id: FANS <fans.example.org>\n"),
            std::string("Delivered-To: fans@example.org\nX-Original-To: fans@example.org\n") +
                "List-Id: FANS <fans.example.org>\n" + kSent);
  const std::string id = post_id("fans", "zed@example.net", post);
  EXPECT_EQ(id.size(), 16u);

  Post delivered_again;
  ASSERT_TRUE(read_post(again, delivered_again));
  EXPECT_EQ(distributed_post(delivered_again, ""), kSent);
  // "FANS" and "fans" give one id because the list name is put in capitals before hashing.
  EXPECT_EQ(post_id("FANS", "zed@example.net", delivered_again), id);

  // From here one hashed input changes at a time: the list, the envelope sender, then the body.
  // Each must change the id.
  EXPECT_NE(post_id("BIRDERS", "zed@example.net", post), id);
  EXPECT_NE(post_id("FANS", "ann@example.net", post), id);
  const std::string longer = std::string(kSent) + "More.\n";
  Post other;
  ASSERT_TRUE(read_post(longer, other));
  EXPECT_NE(post_id("FANS", "zed@example.net", other), id);
}

TEST(PostMessage, TheListsFieldsTakeThePostsLineEnd) {
  Post post;
  ASSERT_TRUE(read_post("From: zed@example.net\r\nSubject: x\r\n\r\nbody\r\n", post));
  // The header lines go in with LF and come out with CRLF, taken from the end of the post's first
  // line.
  EXPECT_EQ(distributed_post(post, "Precedence: list\nX-Loop: fans@example.org\n"),
            "Precedence: list\r\nX-Loop: fans@example.org\r\nFrom: zed@example.net\r\nSubject: "
            "x\r\n\r\nbody\r\n");
  // The empty first line ends the header block at offset 0, so read_post returns false before
  // parsing anything.
  EXPECT_FALSE(read_post("\nno header at all\n", post));
}

}  // namespace
}  // namespace quorimal::gateway
