#include "lists/member_batch.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "common/ascii.h"
#include "common/mailbox.h"
#include "lists/member_lines.h"
#include "platform/file_update.h"

namespace quorimal {

namespace {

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

// What went wrong with the list `list_name`, for an Error.
bool list_error(Error* error, std::string_view list_name, int number) {
  return set_error(error, number, "list " + std::string(list_name) + ": " + std::strerror(number));
}

bool duplicate_addresses(Error* error) {
  return set_error(error, EINVAL, "two of the addresses are the same");
}

// Reads the whole list, marking in `was_member` the addresses it holds and
// handing every part to `copy` (when given). Returns 0 or EIO.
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

bool find_members(Directory& dir, std::string_view list_name,
                  const std::vector<std::string>& addresses, std::vector<bool>& was_member,
                  Error* error) {
  was_member.assign(addresses.size(), false);
  AddressSet set;
  if (!set.assign(addresses)) return duplicate_addresses(error);
  MemberLines lines;
  if (!lines.open_list(dir, list_name, error)) return false;
  if (int read_error = scan(lines, set, was_member, [](auto, std::string_view, bool, bool) {});
      read_error != 0)
    return list_error(error, list_name, read_error);
  return true;
}

bool update_members(Directory& dir, std::string_view list_name,
                    const std::vector<std::string>& addresses, BatchChange change,
                    std::vector<bool>& was_member, Error* error) {
  was_member.assign(addresses.size(), false);
  for (const std::string& address : addresses) {
    if (!fit_for(change, address))
      return set_error(error, EINVAL, "an address is unfit for the change");
  }

  // What goes on top: every address, or for an import only the new ones,
  // whose members' lines then stay as they are and need no looking up.
  std::vector<const std::string*> top;
  AddressSet set;
  if (change == BatchChange::kAddMissing) {
    if (!find_members(dir, list_name, addresses, was_member, error)) return false;
    for (std::size_t i = 0; i < addresses.size(); ++i)
      if (!was_member[i]) top.push_back(&addresses[i]);
    if (top.empty()) return true;
  } else {
    if (!set.assign(addresses)) return duplicate_addresses(error);
    if (change == BatchChange::kSubscribe)
      for (const std::string& address : addresses) top.push_back(&address);
  }
  // The list must exist as a regular file: no update creates a list.
  auto file = dir.resolve(std::string(list_name) + ".ml");
  MemberLines lines;
  if (!file || !file->exists) return list_error(error, list_name, ENOENT);
  errno = 0;
  if (!lines.open(dir, file->name)) return list_error(error, list_name, errno != 0 ? errno : EIO);

  std::vector<bool> found(addresses.size(), false);
  int read_error = 0;
  int replace_error = replace_file(dir, file->name, [&](TextWriter& out) {
    for (const std::string* address : top) out.put_line(*address);
    read_error =
        scan(lines, set, found,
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
  if (replace_error != 0) return list_error(error, list_name, replace_error);
  if (change != BatchChange::kAddMissing) was_member = std::move(found);
  return true;
}

bool count_members(Directory& dir, std::string_view list_name, std::uint64_t& count, Error* error) {
  count = 0;
  MemberLines lines;
  if (!lines.open_list(dir, list_name, error)) return false;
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
        return !lines.failed() || list_error(error, list_name, EIO);
    }
  }
}

}  // namespace quorimal
