// HMAC-SHA-256 made with OpenSSL, apart from the programs' own code (which
// uses libsodium's): the end-to-end tests check the numbers and tokens the
// programs make against it.
#pragma once

#include <cstddef>
#include <string>

namespace quorimal_test {

// The first `digits` / 2 bytes of HMAC-SHA-256 of `text` under `key`, as
// lower-case hex; empty (and a test failure) when OpenSSL fails.
std::string hmac_hex(const std::string& key, const std::string& text, std::size_t digits = 16);

}  // namespace quorimal_test
