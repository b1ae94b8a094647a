/*
 * Checks the address functions with tables of inputs: extraction from header values, the safe
 * syntax from both sides, conversion of domains to ASCII, and mail software against people with
 * similar names. A failing case prints its input.
 */
#include "gateway/mail_address.h"

#include <gtest/gtest.h>

namespace quorimal::gateway {
namespace {

// Where several mailboxes are listed the first one wins, and a group yields its first member. The
// last three values are null paths, which give an empty address.
TEST(BareAddress, TakesTheMailboxOutOfCommonHeaderForms) {
  const struct {
    const char* value;
    const char* address;
  } cases[] = {
      {"ann@example.org", "ann@example.org"},
      {"<ann@example.org>", "ann@example.org"},
      {"\"Ann Example\" <ann@example.org>", "ann@example.org"},
      {"Ann Example <ann@example.org>", "ann@example.org"},
      {"ann@example.org (Ann Example)", "ann@example.org"},
      {"=?utf-8?q?J=C3=B6rg?= <joerg@example.de>", "joerg@example.de"},
      {"first@example.org, second@example.org", "first@example.org"},
      {"Team: ann@example.org;", "ann@example.org"},
      {"<>", ""},
      {"  < >  ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bare_address(c.value), c.address) << c.value;
}

// The less obvious cases are an apostrophe and a '+' in the local part, and a domain without a
// dot.
TEST(SafeAddress, AcceptsPlainAddresses) {
  for (const char* address : {"ann@example.org", "a.b+tag@mail.example.co.uk", "o'neil@example.ie",
                              "x_y-z@sub-domain.example", "qtester@localhost"}) {
    EXPECT_TRUE(is_safe_address(address)) << address;
  }
}

TEST(SafeAddress, RefusesWhatCouldChangeAFileOrACommandLine) {
  // 250 letters and the 12 characters of "@example.org" make 262, above the limit of 254, though
  // each character is allowed.
  const std::string too_long = std::string(250, 'a') + "@example.org";
  // The address with a NUL is built with its length, 17, because a string made from the bare
  // literal would end at "ann" and test only a missing '@'.
  for (const std::string& address :
       {std::string("-oQ/tmp@example.org"), std::string("ann@example.org\nBcc: x@evil"),
        std::string("ann@example.org\r"), std::string("ann\0x@example.org", 17),
        std::string("ann @example.org"), std::string("\"ann smith\"@example.org"),
        std::string("ann@[127.0.0.1]"), std::string("ann"), std::string("@example.org"),
        std::string("ann@"), std::string("ann@-example.org"), std::string("ann..b@example.org"),
        std::string("ann@example..org"), std::string("<ann@example.org>"),
        std::string("ann@exa mple.org"), std::string("j\xc3\xb6rg@example.de"), too_long}) {
    EXPECT_FALSE(is_safe_address(address)) << address;
  }
}

TEST(AsciiDomainForm, WritesAnInternationalisedDomainAsMailServersRouteIt) {
  // The literal is split after \xbc because a hex escape takes in every hex digit that follows,
  // and the 'c' of "cher" is one. "nchen" needs no split, as 'n' is not a hex digit.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"ann@b\xc3\xbc"
       "cher.example",
       "ann@xn--bcher-kva.example"},
      {"ann@M\xc3\xbcnchen.example.org", "ann@xn--mnchen-3ya.example.org"},
      {"ann@example.org", "ann@example.org"},
      {"", ""},
      {"j\xc3\xb6rg@example.org", "j\xc3\xb6rg@example.org"},  // the local part stays
      {"ann@\xff\xfe.example", "ann@\xff\xfe.example"},        // not UTF-8: left as it is
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_domain_form(c.in), c.out) << c.in;
  // Converting first is what lets such an address through: is_safe_address refuses the UTF-8 bytes
  // themselves.
  EXPECT_TRUE(
      is_safe_address(ascii_domain_form("ann@b\xc3\xbc"
                                        "cher.example")));
}

// Covers whole names, prefixes and suffixes in mixed letter case, with and without a domain, and
// with a tag after '+' that must be cut off before the suffixes can match.
TEST(MailSoftwareAddress, KnowsTheSendersThatMustNotBeAnswered) {
  for (const char* address :
       {"MAILER-DAEMON@example.org", "mailer-daemon", "Postmaster@example.org",
        "owner-fans@example.org", "fans-owner@example.org", "fans-request@example.org",
        "fans-bounces@example.org", "LISTSERV@example.org", "majordomo@example.org",
        // VERP and tagged forms: the bounced address or a tag after '+'.
        "bounces+ann=example.net@lists.example.org", "fans-bounces+ann=example.net@example.org",
        "owner-fans+ann=example.net@example.org", "fans-request+x@example.org",
        "MAILER-DAEMON+tag@example.org"}) {
    EXPECT_TRUE(is_mail_software_address(address)) << address;
  }
  // Near misses: "owner" lacks the hyphen that the prefix needs, "requester" does not end in
  // "-request", and "ann+bounces" is judged by "ann", the part before the '+'.
  for (const char* address : {"ann@example.org", "postmaster-fan@example.org", "owner@example.org",
                              "requester@example.org", "daemon-hunter@example.org",
                              "ann+bounces@example.org", "bouncer@example.org"}) {
    EXPECT_FALSE(is_mail_software_address(address)) << address;
  }
}

}  // namespace
}  // namespace quorimal::gateway
