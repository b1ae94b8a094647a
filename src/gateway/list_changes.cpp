/*
 * Reads quorimal's reply line by line and turns its subscribe and unsubscribe answers into
 * ListChange records. Those answers name the list but not the address, so the loop remembers the
 * address from earlier lines: the sender at first, then what an ADDRESS answer sets, or for one
 * subscription the address of a confirmed number. The order of the lines therefore decides whom a
 * change belongs to.
 */
#include "gateway/list_changes.h"

#include <optional>

namespace quorimal::gateway {
namespace {

// quorimal's answers, as it writes them.
constexpr std::string_view kListPrefix = "List ";
// Lines are compared byte for byte, so the two blanks after the colon count.
constexpr std::string_view kSubscribed = ":  Subscribed.";
constexpr std::string_view kUnsubscribed = ":  Unsubscribed.";
constexpr std::string_view kFoundPrefix = "Found subscription for list ";
constexpr std::string_view kFoundAddress = ", at address ";
constexpr std::string_view kAddressPrefix = "ADDRESS ";
constexpr std::string_view kAddressSuffix = " accepted for following commands.";
constexpr std::string_view kDisconnecting = "Disconnecting you from all lists.";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The LIST of "List LIST<answer>", when the line is that answer.
std::optional<std::string_view> list_of(std::string_view line, std::string_view answer) {
  // The size check refuses an empty list name: "List :  Subscribed." names no list, while "List
  // FANS:  Subscribed." gives FANS.
  if (!starts_with(line, kListPrefix) || !ends_with(line, answer) ||
      line.size() <= kListPrefix.size() + answer.size())
    return std::nullopt;
  return line.substr(kListPrefix.size(), line.size() - kListPrefix.size() - answer.size());
}

}  // namespace

std::vector<ListChange> list_changes(std::string_view reply, std::string_view sender,
                                     std::size_t limit) {
  std::vector<ListChange> changes;
  std::string address(sender);
  // The address a confirmed number subscribes, for the answer that follows.
  std::optional<std::string> confirmed;
  bool disconnecting = false;
  while (!reply.empty() && changes.size() < limit) {
    const std::size_t end = reply.find('\n');
    std::string_view line = reply.substr(0, end);
    reply = end == std::string_view::npos ? std::string_view{} : reply.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // `address` is not reset here, because an accepted ADDRESS holds for the commands that follow.
    if (starts_with(line, ">")) {
      // The next command begins.
      disconnecting = false;
      confirmed.reset();
    } else if (line == kDisconnecting) {
      disconnecting = true;
    } else if (starts_with(line, kAddressPrefix) && ends_with(line, kAddressSuffix)) {
      address = line.substr(kAddressPrefix.size(),
                            line.size() - kAddressPrefix.size() - kAddressSuffix.size());
    } else if (starts_with(line, kFoundPrefix) && ends_with(line, ".")) {
      const std::size_t at = line.find(kFoundAddress, kFoundPrefix.size());
      if (at != std::string_view::npos) {
        const std::size_t start = at + kFoundAddress.size();
        confirmed = std::string(line.substr(start, line.size() - 1 - start));
      }
    } else if (const auto list = list_of(line, kSubscribed)) {
      changes.push_back(
          {ListChange::Kind::kSubscribed, confirmed.value_or(address), std::string(*list)});
      // Used up by one subscription; the next one falls back to `address`.
      confirmed.reset();
    } else if (const auto gone = list_of(line, kUnsubscribed)) {
      // After the disconnecting line, each removal is a kDisconnected until the next ">" line.
      changes.push_back(
          {disconnecting ? ListChange::Kind::kDisconnected : ListChange::Kind::kUnsubscribed,
           address, std::string(*gone)});
    }
  }
  return changes;
}

}  // namespace quorimal::gateway
