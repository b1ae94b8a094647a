// Mail addresses as the gateway handles them: taken out of header values,
// checked before they go anywhere that could give them another meaning (a
// line of FUNCTION.REQ, an argument of sendmail), and recognised as the
// addresses of mail software rather than people.
#pragma once

#include <string>
#include <string_view>

namespace quorimal::gateway {

// The bare address of the first mailbox in a header value such as
// `"Ann Example" <ann@example.org>` or `ann@example.org (Ann)`. Empty when
// the value holds no mailbox, including the null path "<>".
std::string bare_address(std::string_view header_value);

// True for "<>", "" and blanks: the null path of a bounce or an auto-reply.
bool is_null_path(std::string_view value);

// True when the address is a plain local@domain in printable ASCII that is
// safe to pass on: no blank or control character (so no line break can be
// smuggled into a file or a header), no leading '-' (so no program takes it
// for an option), no quoting, comments, brackets or routes, at most 254
// characters, and a domain of letters, digits, '-' and dots.
bool is_safe_address(std::string_view address);

// The address with an internationalised domain (UTF-8) written in its
// ASCII form (IDNA, "xn--" labels), which mail servers and is_safe_address
// take. Any other address, and one whose domain cannot be converted, is
// returned as it is.
std::string ascii_domain_form(std::string_view address);

// True for the senders that are mail software and must never get an
// automatic answer: MAILER-DAEMON, postmaster, owner-*, *-owner, *-request,
// *-bounces, bounces, the VERP forms of these (bounces+ann=example.net,
// fans-bounces+..., owner-fans+...) and the names of common list managers.
// Letter case is ignored.
bool is_mail_software_address(std::string_view address);

}  // namespace quorimal::gateway
