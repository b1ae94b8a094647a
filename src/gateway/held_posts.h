// Posts held for the list's owner: a post from someone who is not a
// member, or any post to a moderated list, waits in POSTS (post_store.h)
// as ID.held until the owner approves it (it then goes to the members) or
// discards it, by quorimal-admin or by mailing back the token of the hold
// notice. A held post not dealt with in kHeldLifetime is removed.
//
// ID.held is the post as it came in (less the mbox "From " line), after a
// few lines that say what it is:
//
//   list FANS
//   sender ann@example.org          the envelope sender ("" when none)
//   from ann@example.org            the address in From:
//   held 1714557600                 when, in seconds since 1970
//   reason ann@example.org is not a member of FANS
//   subject Hello                   escaped and cut as in the log
//
// and an empty line. The store is bounded: at most kMaxHeldPosts posts and
// kMaxHeldBytes bytes; a post that finds it full is dropped.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "gateway/post_store.h"

namespace quorimal::gateway {

inline constexpr std::size_t kMaxHeldPosts = 1000;
inline constexpr std::uint64_t kMaxHeldBytes = 256ull * 1024 * 1024;
inline constexpr std::time_t kHeldLifetime = 14 * 24 * 60 * 60;

struct HeldPost {
  std::string id;
  std::string list;
  std::string sender;
  std::string from;
  std::time_t held_at = 0;
  std::string reason;
  std::string subject;
  std::string post;  // the post's bytes; empty in a summary
};

class HeldPosts {
 public:
  explicit HeldPosts(const PostStore& store) : store_(store) {}

  enum class Hold { kHeld, kAlreadyHeld, kFull };
  // Keeps `post`; a post held under its id already is kept once.
  Hold hold(const HeldPost& post, Error* error) const;

  // The held post `id` (sixteen hex digits); with `whole`, its bytes too.
  // Fails with ENOENT when there is none.
  bool load(const std::string& id, bool whole, HeldPost& post, Error* error) const;
  bool remove(const std::string& id, Error* error) const;

  // Summaries of the held posts, oldest first, after removing those held
  // longer than kHeldLifetime; `events` gets a line for each removed.
  bool list(std::time_t now, std::vector<HeldPost>& posts, std::vector<std::string>& events,
            Error* error) const;

 private:
  const PostStore& store_;
};

// The token of a hold notice that releases held post `id`: the id and
// sixteen hex digits of a MAC of it under the list directory's key, so that
// only whoever got the notice can release the post. Nothing when there is
// no usable key.
std::optional<std::string> approval_token(const std::string& id);
// The id of the post a token (in any case) releases, when it is one.
std::optional<std::string> id_of_token(std::string_view token);

}  // namespace quorimal::gateway
