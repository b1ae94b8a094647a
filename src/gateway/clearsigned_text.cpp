#include "gateway/clearsigned_text.h"

namespace quorimal::gateway {
namespace {

constexpr std::string_view kSignedHead = "-----BEGIN PGP SIGNED MESSAGE-----";
constexpr std::string_view kSignatureHead = "-----BEGIN PGP SIGNATURE-----";

// An armour line as written, or with the blanks some programs leave after it.
bool is_armour_line(std::string_view line, std::string_view armour) {
  if (!line.starts_with(armour)) return false;
  line.remove_prefix(armour.size());
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

std::string without_clearsign_armour(std::string_view text) {
  if (text.find(kSignedHead) == std::string_view::npos) return std::string(text);
  enum class Where { kOutside, kArmourHeaders, kSigned };
  Where where = Where::kOutside;
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end);
    const std::string_view whole = text.substr(0, next);
    text.remove_prefix(next);
    switch (where) {
      case Where::kOutside:
        if (is_armour_line(line, kSignedHead)) {
          where = Where::kArmourHeaders;
        } else {
          out += whole;
        }
        break;
      case Where::kArmourHeaders:
        if (line.find_first_not_of(" \t") == std::string_view::npos) where = Where::kSigned;
        break;
      case Where::kSigned:
        // What follows the signature is no part of the signed text: a
        // footer a mail service added, or nothing.
        if (is_armour_line(line, kSignatureHead)) return out;
        if (line.starts_with("- ")) {
          out += whole.substr(2);
        } else {
          out += whole;
        }
        break;
    }
  }
  return out;
}

}  // namespace quorimal::gateway
