#include "lists/member_lines.h"

#include <cerrno>
#include <cstring>

namespace quorimal {

namespace {
// Large enough for several of the longest lines at once, so that a line
// rarely has to be put together from two reads.
constexpr std::size_t kReadBuffer = 256 * 1024;
}  // namespace

MemberLines::MemberLines() : reader_(kReadBuffer) {}

bool MemberLines::open(Directory& dir, const std::string& file_name) {
  chunk_ = {};
  carry_.clear();
  in_long_line_ = at_end_ = handed_carry_ = false;
  return reader_.open(dir, file_name.c_str());
}

bool MemberLines::open_list(Directory& dir, std::string_view list_name, Error* error) {
  const std::string list(list_name);
  auto name = dir.resolve(list + ".ml");
  if (!name || !name->exists) return set_error(error, ENOENT, "there is no list " + list);
  errno = 0;
  if (open(dir, name->name)) return true;
  const int number = errno != 0 ? errno : EIO;
  return set_error(error, number, "cannot open list " + list + ": " + std::strerror(number));
}

MemberLines::Part MemberLines::hand_carry(std::string_view& bytes, Part part) {
  handed_carry_ = true;
  bytes = carry_;
  return part;
}

MemberLines::Part MemberLines::next(std::string_view& bytes, bool& line_ends) {
  if (handed_carry_) {
    carry_.clear();
    handed_carry_ = false;
  }
  for (;;) {
    if (chunk_.empty() && !at_end_ && !reader_.next_chunk(chunk_)) at_end_ = true;
    if (chunk_.empty() && at_end_) {
      // The last line, without a line feed: it still counts, and gets one
      // where it is written back.
      line_ends = true;
      if (in_long_line_) {
        in_long_line_ = false;
        bytes = carry_;  // empty now, but pointing somewhere, as writers want
        return Part::kPiece;
      }
      if (carry_.empty()) return Part::kEnd;
      return hand_carry(bytes, Part::kLine);
    }

    const void* lf = std::memchr(chunk_.data(), '\n', chunk_.size());
    const std::size_t take =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - chunk_.data())
                      : chunk_.size();
    const std::string_view text = chunk_.substr(0, take);

    if (in_long_line_) {
      bytes = text;
      line_ends = lf != nullptr;
      in_long_line_ = !line_ends;
      chunk_.remove_prefix(lf != nullptr ? take + 1 : take);
      return Part::kPiece;
    }
    if (lf != nullptr) {
      line_ends = true;
      if (carry_.empty()) {
        // The common case: the whole line stands in the buffer.
        bytes = text;
        chunk_.remove_prefix(take + 1);
        return take <= kLongestMemberLine ? Part::kLine : Part::kPiece;
      }
      if (carry_.size() + take <= kLongestMemberLine) {
        carry_.append(text);
        chunk_.remove_prefix(take + 1);
        return hand_carry(bytes, Part::kLine);
      }
    } else if (carry_.size() + take <= kLongestMemberLine) {
      carry_.append(text);
      chunk_ = {};
      continue;
    }
    // The line is too long for an address: what is held goes out as its
    // first piece, the rest follows as it is read.
    in_long_line_ = true;
    line_ends = false;
    if (!carry_.empty()) return hand_carry(bytes, Part::kPiece);
    bytes = text;
    chunk_.remove_prefix(take);
    return Part::kPiece;
  }
}

}  // namespace quorimal
