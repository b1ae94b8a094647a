// The addresses an operator hands quorimal-admin, on its command line or in
// a file to import: each checked as SUBSCRIBE checks the address it stores,
// and each kept once.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorimal::admin {

// Why `address` cannot be subscribed (it is not one mailbox, or is longer
// than any request's address can be), or nothing when it can.
std::optional<std::string> subscriber_refusal(std::string_view address);

// Addresses in the order given, none the same as an earlier one under the
// match rule (A to Z and a to z alike).
struct AddressList {
  std::vector<std::string> addresses;
  std::vector<std::string> repeated;  // given again after their first time
};
AddressList distinct_addresses(std::vector<std::string> given);

// A file of addresses, one a line: blanks and tabs around an address and a
// CR at the end of a line are dropped, empty lines skipped.
struct ImportFile {
  AddressList list;
  struct Refusal {
    std::size_t line = 0;
    std::string text;  // the line, cut
    std::string reason;
  };
  std::vector<Refusal> refused;  // the first kMaxRefusalsShown of them
  std::size_t refused_count = 0;
  int read_error = 0;  // errno of a failed read: then nothing may be imported
};
inline constexpr std::size_t kMaxRefusalsShown = 20;
ImportFile read_import_file(std::FILE* in);

}  // namespace quorimal::admin
