/*
 * Keeps each post that waits for approval as one file in a PostStore, and makes and checks the
 * tokens that release it. hold writes summary lines, an empty line and the post's bytes; load
 * reads them back through parse_summary, and list calls load for the summaries alone. The field
 * names written in hold and matched in parse_summary must therefore change together. HeldPosts
 * keeps nothing in memory between calls, so each call goes to the store afresh. approval_token and
 * id_of_token meet in mac_text, and a valid token does not show that its post is still held.
 */
#include "gateway/held_posts.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "common/ascii.h"
#include "gateway/gateway.h"
#include "gateway/gateway_log.h"
#include "gateway/list_access.h"
#include "gateway/post_message.h"

namespace quorimal::gateway {
namespace {

constexpr std::string_view kHeldSuffix = ".held";
// The lines in front of the post: six lines of bounded fields.
constexpr std::size_t kSummaryLimit = 4096;

std::string held_name(const std::string& id) { return id + std::string(kHeldSuffix); }

// A field fit for one line of the file.
std::string one_line(std::string_view text, std::size_t limit = 400) {
  // parse_summary takes every line feed as the end of a field, so text that comes from a mail goes
  // through here before it is written.
  return escape_for_log(text, limit);
}

// The words in front tie the MAC to this use: a MAC of the bare id under the same key would not
// match.
std::string mac_text(const std::string& id) { return "approve post " + id; }

// Splits the lines in front of the post from `text`; false when they are
// not the gateway's.
bool parse_summary(std::string_view text, HeldPost& post, std::size_t& body_start) {
  std::size_t position = 0;
  // Bit 1 stands for a list line and bit 2 for a held line. Both must be there, giving 3; the
  // other fields may be missing, and unknown keys are skipped.
  int seen = 0;
  for (;;) {
    const std::size_t end = text.find('\n', position);
    // The empty line must lie within `text`, so a summary cut off before it is refused.
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(position, end - position);
    position = end + 1;
    if (line.empty()) break;
    // "held 1714557600" splits at offset 4. A line without a blank is all key and has an empty
    // value.
    const std::size_t blank = line.find(' ');
    const std::string_view key = line.substr(0, blank);
    const std::string value(blank == std::string_view::npos ? std::string_view{}
                                                            : line.substr(blank + 1));
    if (key == "list") {
      post.list = value;
      seen |= 1;
    } else if (key == "sender") {
      post.sender = value;
    } else if (key == "from") {
      post.from = value;
    } else if (key == "held") {
      const auto [ptr, ec] =
          std::from_chars(value.data(), value.data() + value.size(), post.held_at);
      // The number must fill the whole value: "12x" parses as 12 but stops early and is refused.
      if (ec != std::errc{} || ptr != value.data() + value.size()) return false;
      seen |= 2;
    } else if (key == "reason") {
      post.reason = value;
    } else if (key == "subject") {
      post.subject = value;
    }
  }
  body_start = position;
  return seen == 3;
}

}  // namespace

// Anything that keeps the post from being stored, a failed listing or write included, comes back
// as kFull; `error` tells which it was.
HeldPosts::Hold HeldPosts::hold(const HeldPost& post, Error* error) const {
  std::vector<PostStore::Entry> files;
  if (!store_.entries(files, error)) return Hold::kFull;
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  for (const PostStore::Entry& file : files) {
    if (!file.name.ends_with(kHeldSuffix)) continue;
    // Found before the limits are tested, so a post held already is reported as such even when the
    // store is full.
    if (file.name == held_name(post.id)) return Hold::kAlreadyHeld;
    ++count;
    bytes += file.size;
  }
  const std::string head = "list " + post.list + "\nsender " + one_line(post.sender) + "\nfrom " +
                           one_line(post.from) + "\nheld " + std::to_string(post.held_at) +
                           "\nreason " + one_line(post.reason) + "\nsubject " +
                           one_line(post.subject, 200) + "\n\n";
  // With 999 posts held one more fits, with 1000 none does. The bytes may reach kMaxHeldBytes
  // exactly, summary included.
  if (count >= kMaxHeldPosts || bytes + head.size() + post.post.size() > kMaxHeldBytes) {
    set_error(error, 0,
              "no room for another held post (" + std::to_string(count) + " posts, " +
                  std::to_string(bytes) + " bytes held)");
    return Hold::kFull;
  }
  NewPostFile file;
  if (!store_.create(held_name(post.id), file, error) || !file.append(head, error) ||
      !file.append(post.post, error) || !file.commit(error))
    return Hold::kFull;
  return Hold::kHeld;
}

bool HeldPosts::load(const std::string& id, bool whole, HeldPost& post, Error* error) const {
  post = HeldPost{};
  // The id becomes part of a file name, so its form is checked before the store is asked. A
  // malformed id gives the same ENOENT as an absent post.
  if (!is_post_id(id)) return set_error(error, ENOENT, "no post is held as \"" + id + "\"");
  std::string text;
  Error read_error;
  const bool read =
      whole ? store_.read(held_name(id), kMaxMessageSize + kSummaryLimit, text, &read_error)
            : store_.read_start(held_name(id), kSummaryLimit, text, &read_error);
  if (!read) {
    if (read_error.number == ENOENT) return set_error(error, ENOENT, "no post is held as " + id);
    if (error != nullptr) *error = read_error;
    return false;
  }
  std::size_t body_start = 0;
  if (!parse_summary(text, post, body_start))
    return set_error(error, EINVAL,
                     std::string(kPostsDirectory) + "/" + held_name(id) +
                         " is not a held post the gateway wrote");
  // The id comes from the file's name, not from its contents.
  post.id = id;
  if (whole) post.post = text.substr(body_start);
  return true;
}

bool HeldPosts::remove(const std::string& id, Error* error) const {
  // Nothing can be held under a malformed id, so there is nothing to remove and the call succeeds.
  if (!is_post_id(id)) return true;
  if (!store_.remove(held_name(id), error)) return false;
  store_.sync();
  return true;
}

bool HeldPosts::list(std::time_t now, std::vector<HeldPost>& posts,
                     std::vector<std::string>& events, Error* error) const {
  posts.clear();
  std::vector<PostStore::Entry> files;
  if (!store_.entries(files, error)) return false;
  for (const PostStore::Entry& file : files) {
    if (!file.name.ends_with(kHeldSuffix)) continue;
    const std::string id = file.name.substr(0, file.name.size() - kHeldSuffix.size());
    if (!is_post_id(id)) continue;
    HeldPost post;
    Error load_error;
    if (!load(id, false, post, &load_error)) {
      // ENOENT means the file went away after the listing, which is no event. Other failures are
      // reported, and the rest of the posts are still listed.
      if (load_error.number != ENOENT) events.push_back(load_error.text);
      continue;
    }
    // A post exactly 1209600 seconds old (14 days) stays; one second more and it goes.
    if (now - post.held_at > kHeldLifetime) {
      Error ignored;
      store_.remove(file.name, &ignored);
      events.push_back("held post " + id + " to " + post.list + " from " + post.sender +
                       " removed: not approved within " + std::to_string(kHeldLifetime / 86400) +
                       " days");
      continue;
    }
    posts.push_back(std::move(post));
  }
  store_.sync();
  std::sort(posts.begin(), posts.end(), [](const HeldPost& a, const HeldPost& b) {
    // Posts held in the same second are ordered by id, so the order does not depend on the
    // directory's.
    return a.held_at != b.held_at ? a.held_at < b.held_at : a.id < b.id;
  });
  return true;
}

std::optional<std::string> approval_token(const std::string& id) {
  DirectoryKey key;
  if (key.load(true) != DirectoryKey::State::kReady) return std::nullopt;
  char mac[17];
  // Padded with zeros to sixteen digits, 0x1f giving "000000000000001f", because id_of_token
  // expects a fixed length.
  std::snprintf(mac, sizeof mac, "%016llx", static_cast<unsigned long long>(key.mac(mac_text(id))));
  return id + mac;
}

std::optional<std::string> id_of_token(std::string_view token) {
  if (token.size() != 32) return std::nullopt;
  std::string lower(token);
  // Case is folded before the MAC is computed, since mac_text must get the id spelled as
  // approval_token had it.
  for (char& c : lower) c = fold_ascii(c);
  const std::string id = lower.substr(0, 16);
  // The MAC half has the form of an id too, so the same check serves both. Sixteen hex digits fill
  // 64 bits and cannot overflow.
  if (!is_post_id(id) || !is_post_id(lower.substr(16))) return std::nullopt;
  std::uint64_t mac = 0;
  const char* const digits = lower.data() + 16;
  if (std::from_chars(digits, digits + 16, mac, 16).ptr != digits + 16) return std::nullopt;
  DirectoryKey key;
  if (key.load(false) != DirectoryKey::State::kReady || !same_mac(key.mac(mac_text(id)), mac))
    return std::nullopt;
  return id;
}

}  // namespace quorimal::gateway
