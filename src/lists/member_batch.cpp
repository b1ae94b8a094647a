#include "lists/member_batch.h"

#include <cerrno>
#include <unordered_map>

#include "common/ascii.h"
#include "common/mailbox.h"
#include "lists/member_lines.h"
#include "platform/file_name.h"
#include "platform/file_update.h"

namespace quorimal {

namespace {

// The one work file of the directory, through which every list update is
// written (update_membership uses it too, so that a stale one from either
// is removed by the next update).
constexpr const char* kWorkFile = "QUORIMAL.$$$";

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold_ascii(c);
  return out;
}

// The given addresses, prepared for looking up every line of a long list:
// most lines are passed over on their length alone.
class AddressSet {
 public:
  // False when two of them are the same address under the match rule.
  bool assign(const std::vector<std::string>& addresses) {
    index_.reserve(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const std::string& address = addresses[i];
      if (!index_.emplace(folded(address), i).second) return false;
      if (address.size() >= lengths_.size()) lengths_.resize(address.size() + 1);
      lengths_[address.size()] = true;
    }
    return true;
  }

  // The index of the address that `line` matches, or kNone.
  std::size_t find(std::string_view line) {
    if (line.size() >= lengths_.size() || !lengths_[line.size()]) return kNone;
    key_.assign(line);
    for (char& c : key_) c = fold_ascii(c);
    auto found = index_.find(key_);
    return found == index_.end() ? kNone : found->second;
  }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<bool> lengths_;
  std::string key_;
};

bool fit_for(BatchChange change, const std::string& address) {
  if (change == BatchChange::kUnsubscribe) return address.find('@') != std::string::npos;
  return address.size() <= kLongestMemberLine && is_one_mailbox(address);
}

// Reads the whole list, marking in `was_member` the addresses it holds and
// handing every part to `copy` (when given). Returns 0 or the errno.
template <typename Copy>
int scan(MemberLines& lines, AddressSet& set, std::vector<bool>& was_member, Copy copy) {
  std::string_view bytes;
  bool line_ends = false;
  for (;;) {
    switch (lines.next(bytes, line_ends)) {
      case MemberLines::Part::kLine: {
        if (bytes.empty()) break;
        const std::size_t at = set.find(bytes);
        if (at != kNone) was_member[at] = true;
        copy(MemberLines::Part::kLine, bytes, line_ends, at != kNone);
        break;
      }
      case MemberLines::Part::kPiece:
        copy(MemberLines::Part::kPiece, bytes, line_ends, false);
        break;
      case MemberLines::Part::kEnd:
        return lines.failed() ? EIO : 0;
    }
  }
}

}  // namespace

BatchResult find_members(std::string_view list_name, const std::vector<std::string>& addresses) {
  BatchResult result;
  result.was_member.assign(addresses.size(), false);
  AddressSet set;
  if (!set.assign(addresses)) {
    result.error = EINVAL;
    return result;
  }
  MemberLines lines;
  result.error = lines.open_list(list_name);
  if (result.error != 0) return result;
  result.error = scan(lines, set, result.was_member, [](auto, std::string_view, bool, bool) {});
  return result;
}

BatchResult update_members(std::string_view list_name, const std::vector<std::string>& addresses,
                           BatchChange change) {
  BatchResult result;
  result.was_member.assign(addresses.size(), false);
  for (const std::string& address : addresses) {
    if (!fit_for(change, address)) {
      result.error = EINVAL;
      return result;
    }
  }

  // What goes on top: every address, or for an import only the new ones,
  // whose members' lines then stay as they are and need no looking up.
  std::vector<const std::string*> top;
  AddressSet set;
  if (change == BatchChange::kAddMissing) {
    result = find_members(list_name, addresses);
    if (result.error != 0) return result;
    for (std::size_t i = 0; i < addresses.size(); ++i)
      if (!result.was_member[i]) top.push_back(&addresses[i]);
    if (top.empty()) return result;
  } else {
    if (!set.assign(addresses)) {
      result.error = EINVAL;
      return result;
    }
    if (change == BatchChange::kSubscribe)
      for (const std::string& address : addresses) top.push_back(&address);
  }
  // The list must exist as a regular file: no update creates a list.
  auto file = resolve_file_name(std::string(list_name) + ".ml");
  MemberLines lines;
  if (!file || !file->exists) {
    result.error = ENOENT;
    return result;
  }
  errno = 0;
  if (!lines.open(file->name)) {
    result.error = errno != 0 ? errno : EIO;
    return result;
  }

  std::vector<bool> was_member(addresses.size(), false);
  int read_error = 0;
  int error = replace_file(file->name, kWorkFile, [&](TextWriter& out) {
    for (const std::string* address : top) out.put_line(*address);
    read_error =
        scan(lines, set, was_member,
             [&](MemberLines::Part part, std::string_view bytes, bool line_ends, bool matched) {
               if (part == MemberLines::Part::kPiece) {
                 out.write_raw(bytes);
                 if (line_ends) out.write_raw("\r\n");
               } else if (!matched) {
                 out.put_line(bytes);
               }
             });
    if (read_error != 0) errno = read_error;
    return read_error == 0 && out.ok();
  });
  lines.close();
  result.error = error;
  if (error == 0 && change != BatchChange::kAddMissing) result.was_member = std::move(was_member);
  return result;
}

int count_members(std::string_view list_name, std::uint64_t& count) {
  count = 0;
  MemberLines lines;
  if (int error = lines.open_list(list_name); error != 0) return error;
  std::string_view bytes;
  bool line_ends = false;
  for (;;) {
    switch (lines.next(bytes, line_ends)) {
      case MemberLines::Part::kLine:
        if (!bytes.empty()) ++count;
        break;
      case MemberLines::Part::kPiece:
        if (line_ends) ++count;
        break;
      case MemberLines::Part::kEnd:
        return lines.failed() ? EIO : 0;
    }
  }
}

}  // namespace quorimal
