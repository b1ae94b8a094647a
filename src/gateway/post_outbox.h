// Posts on their way to the members. A post goes to sendmail in batches of
// at most batch_size members; a list of millions takes thousands of them,
// and a batch can fail (sendmail's queue full, the machine going down)
// after others went out. So before the first batch the post is written down
// in POSTS (see post_store.h), and every batch handed over is recorded:
//
//   ID.msg   the post as the members get it
//   ID.rcp   the members it goes to, one address a line: the list's lines
//            that are a plain address, as they stood when the post came in
//   ID.sent  how many of them sendmail has taken, and how far into ID.rcp
//            the next one starts: rewritten in place and forced onto the
//            disk after every batch sendmail took (two slots written in
//            turn, so that a crash in the middle of one leaves the other)
//   ID.pos   the list, the envelope sender, when the post came in and how
//            many members it goes to; written last, so an entry without it
//            is a crash's leftover; "done" once all are handed over
//
// A distribution that stops (a failing batch, a crash, a time limit) goes on
// later from the first member not handed over, and no member is handed the
// post twice: only a crash in the instant between sendmail taking a batch
// and its record could bring that batch again. Once done, only ID.pos stays
// (as "done") for kDoneKept, so that a mail server delivering the same post
// again finds it distributed.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/error.h"
#include "gateway/gateway_config.h"
#include "gateway/post_store.h"

namespace quorimal::gateway {

// At most this many posts wait for their distribution; a post that finds
// them all waiting waits in the mail server's queue instead.
inline constexpr std::size_t kMaxWaitingPosts = 50;
// A distribution not finished after this long is given up.
inline constexpr std::time_t kWaitingPostLifetime = 5 * 24 * 60 * 60;
// How long a finished post is remembered.
inline constexpr std::time_t kDoneKept = 7 * 24 * 60 * 60;

struct OutboxEntry {
  std::string id;
  std::string list;
  std::string sender;  // the envelope sender of the batches
  std::time_t created = 0;
  std::uint64_t recipients = 0;
  std::uint64_t sent = 0;    // recipients handed over so far
  std::uint64_t offset = 0;  // where in ID.rcp the next one starts
  bool done = false;
};

// What one try at a distribution did.
struct Handover {
  std::uint64_t recipients = 0;
  std::uint64_t sent_before = 0;  // handed over by earlier tries
  std::uint64_t sent_now = 0;
  std::uint64_t batches_now = 0;
  bool finished = false;
  // Why it stopped short (empty when finished) and the errno of a failed
  // system call, if one was the cause.
  std::string failure;
  int error = 0;
};

class Outbox {
 public:
  Outbox(const PostStore& store, const GatewayConfig& config) : store_(store), config_(config) {}

  enum class State { kNone, kWaiting, kDone };
  // Whether post `id` has an entry; `entry` gets it.
  State state(const std::string& id, OutboxEntry& entry, Error* error) const;

  // Writes down post `id` of `list`: `message` as the members get it, and
  // the members of the list file `list_file`. `skipped` gets the number of
  // lines that are no plain address and get nothing.
  bool create(const std::string& id, const std::string& list, const std::string& sender,
              const std::string& message, const std::string& list_file, std::time_t now,
              std::uint64_t& skipped, Error* error) const;

  // Hands the post over from its record on, batch after batch, until it is
  // done or a batch fails.
  Handover send(const std::string& id) const;

  // Removes the entry of `id` entirely.
  bool remove(const std::string& id, Error* error) const;

  // The posts waiting, oldest first. On the way, removes what a crash left
  // (work files, an entry never completed), gives up waiting posts older
  // than kWaitingPostLifetime and forgets finished ones older than
  // kDoneKept; `events` gets a line for each post given up.
  bool waiting(std::time_t now, std::vector<OutboxEntry>& entries, std::vector<std::string>& events,
               Error* error) const;

 private:
  bool write_record(const OutboxEntry& entry, Error* error) const;
  bool finish(OutboxEntry& entry, Error* error) const;

  const PostStore& store_;
  const GatewayConfig& config_;
};

}  // namespace quorimal::gateway
