// Text signed inline with OpenPGP (RFC 4880 cleartext signature), as mutt,
// Enigmail and others send it in a text/plain part: the signed text without
// its armour, so that its commands can be read. The signature is not checked:
// the gateway trusts the envelope sender, as for any other mail.
#pragma once

#include <string>
#include <string_view>

namespace quorimal::gateway {

// The normalized text (lines ending in a line feed) with each cleartext
// signature's armour removed: the "-----BEGIN PGP SIGNED MESSAGE-----" line
// and its "Hash:" lines up to the empty line after them, the "- " that
// escapes a signed line beginning with a dash, and everything from the
// "-----BEGIN PGP SIGNATURE-----" line on. Text without such a line comes
// back as it is.
std::string without_clearsign_armour(std::string_view text);

}  // namespace quorimal::gateway
