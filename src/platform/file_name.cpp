/*
 * Judges a name by its bytes alone, without asking the file system.
 */
#include "platform/file_name.h"

namespace quorimal {

namespace {
constexpr std::size_t kMaxFileName = 255;
}  // namespace

bool usable_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileName) return false;
  if (name == "." || name == "..") return false;
  // A view can hold a NUL, where a C string would end.
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace quorimal
