#include "gateway/post_outbox.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "gateway/child_process.h"
#include "gateway/gateway.h"
#include "gateway/list_access.h"
#include "gateway/mail_address.h"
#include "gateway/post_message.h"

namespace quorimal::gateway {
namespace {

constexpr std::size_t kRecordLimit = 4096;
// The post as the members get it: the largest mail taken in, and the
// list's header fields.
constexpr std::size_t kMessageLimit = kMaxMessageSize + 64 * 1024;

std::string message_name(const std::string& id) { return id + ".msg"; }
std::string recipients_name(const std::string& id) { return id + ".rcp"; }
std::string record_name(const std::string& id) { return id + ".pos"; }
std::string progress_name(const std::string& id) { return id + ".sent"; }

template <typename Number>
bool number_from(std::string_view text, Number& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

std::string record_text(const OutboxEntry& entry) {
  return "list " + entry.list + "\nsender " + entry.sender + "\ncreated " +
         std::to_string(entry.created) + "\nrecipients " + std::to_string(entry.recipients) + "\n" +
         (entry.done ? "done\n" : "");
}

bool parse_record(std::string_view text, OutboxEntry& entry) {
  int seen = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // cut off: not the gateway's record
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t blank = line.find(' ');
    const std::string_view key = line.substr(0, blank);
    const std::string_view value =
        blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    if (key == "list") {
      entry.list = value;
      seen |= 1;
    } else if (key == "sender") {
      entry.sender = value;
      if (!is_safe_address(entry.sender)) return false;
      seen |= 2;
    } else if (key == "created") {
      if (!number_from(value, entry.created)) return false;
      seen |= 4;
    } else if (key == "recipients") {
      if (!number_from(value, entry.recipients)) return false;
      seen |= 8;
    } else if (key == "done") {
      entry.done = true;
    } else {
      return false;
    }
  }
  return seen == 15;
}

// The progress of a distribution, ID.sent: two slots of kSlotSize bytes,
// each "SENT OFFSET CHECK" (recipients handed over, where in ID.rcp the
// next one starts, and a checksum of the two), written in turn in place
// and forced onto the disk after each batch. A crash while one slot is
// being written leaves the other, the record before; the slot with more
// recipients handed over is the record. Written in place, a record needs
// no new block of the disk: a full disk cannot stop it.
constexpr std::size_t kSlotSize = 64;

std::uint64_t slot_check(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return hash;
}

std::string slot_text(std::uint64_t sent, std::uint64_t offset) {
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, "%020llu %020llu", static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(offset));
  char slot[kSlotSize + 1];
  std::snprintf(slot, sizeof slot, "%s %016llx", numbers,
                static_cast<unsigned long long>(slot_check(numbers)));
  std::string text(slot);
  text.resize(kSlotSize - 1, ' ');
  return text + "\n";
}

bool parse_slot(std::string_view slot, std::uint64_t& sent, std::uint64_t& offset) {
  if (slot.size() != kSlotSize || slot.back() != '\n' || slot[20] != ' ' || slot[41] != ' ')
    return false;
  std::uint64_t check = 0;
  const auto [end, ec] = std::from_chars(slot.data() + 42, slot.data() + 58, check, 16);
  return ec == std::errc{} && end == slot.data() + 58 && check == slot_check(slot.substr(0, 41)) &&
         number_from(slot.substr(0, 20), sent) && number_from(slot.substr(21, 20), offset);
}

// The newer of the two slots; -1 when neither holds a record.
int read_progress(int fd, std::uint64_t& sent, std::uint64_t& offset) {
  char bytes[2 * kSlotSize];
  const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
  int latest = -1;
  for (int slot = 0; n > 0 && slot < 2; ++slot) {
    if (static_cast<std::size_t>(n) < (slot + 1) * kSlotSize) break;
    std::uint64_t slot_sent = 0;
    std::uint64_t slot_offset = 0;
    if (!parse_slot(std::string_view(bytes + slot * kSlotSize, kSlotSize), slot_sent, slot_offset))
      continue;
    if (latest < 0 || slot_sent > sent) {
      latest = slot;
      sent = slot_sent;
      offset = slot_offset;
    }
  }
  return latest;
}

bool write_progress(int fd, int slot, std::uint64_t sent, std::uint64_t offset) {
  const std::string text = slot_text(sent, offset);
  return ::pwrite(fd, text.data(), text.size(), static_cast<off_t>(slot * kSlotSize)) ==
             static_cast<ssize_t>(text.size()) &&
         ::fdatasync(fd) == 0;
}

// The lines of ID.rcp from an offset on, read in blocks.
class RecipientReader {
 public:
  RecipientReader(int fd, std::uint64_t offset) : fd_(fd), offset_(offset) {}

  // The next address, or false at the end; `error` is set on a read error.
  bool next(std::string& address, int& error) {
    for (;;) {
      const std::size_t end = buffer_.find('\n', position_);
      if (end != std::string::npos) {
        address.assign(buffer_, position_, end - position_);
        consumed_ += end + 1 - position_;
        position_ = end + 1;
        return true;
      }
      buffer_.erase(0, position_);
      position_ = 0;
      char block[65536];
      const ssize_t n = ::pread(fd_, block, sizeof block,
                                static_cast<off_t>(offset_ + consumed_ + buffer_.size()));
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
      }
      if (n == 0) return false;  // a last line without its line feed is not one written here
      buffer_.append(block, static_cast<std::size_t>(n));
    }
  }
  // Bytes of the file taken so far, from the offset.
  std::uint64_t consumed() const { return consumed_; }

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t consumed_ = 0;
  std::string buffer_;
  std::size_t position_ = 0;
};

std::string first_line(std::string text) {
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text.empty() ? text : ": " + text;
}

// One batch to sendmail; empty on success, else why not.
std::string hand_over(const GatewayConfig& config, ProcessSpec& spec,
                      const std::vector<std::string>& batch) {
  spec.argv.resize(5);
  spec.argv.insert(spec.argv.end(), batch.begin(), batch.end());
  const ProcessResult result = run_process(spec);
  if (!result.started)
    return "cannot start " + config.sendmail_path + ": " + std::strerror(result.spawn_error);
  if (result.timed_out)
    return "sendmail did not finish within " + std::to_string(config.time_limit_seconds) +
           " seconds";
  if (!result.exited) return "sendmail was killed by signal " + std::to_string(result.signal);
  if (result.exit_code != 0)
    return "sendmail failed with status " + std::to_string(result.exit_code) +
           first_line(result.output);
  if (!result.input_complete) return "sendmail did not read the whole post";
  return "";
}

}  // namespace

Outbox::State Outbox::state(const std::string& id, OutboxEntry& entry, Error* error) const {
  entry = OutboxEntry{};
  std::string text;
  Error read_error;
  if (!store_.read(record_name(id), kRecordLimit, text, &read_error)) {
    if (read_error.number == ENOENT) return State::kNone;
    if (error != nullptr) *error = read_error;
    return State::kNone;
  }
  if (!parse_record(text, entry)) {
    set_error(error, EINVAL,
              "the record " + record_name(id) + " in " + kPostsDirectory +
                  " is not one the gateway wrote");
    return State::kNone;
  }
  entry.id = id;
  if (entry.done) return State::kDone;
  UniqueFd progress;
  if (!store_.open_file(progress_name(id), progress, error)) return State::kNone;
  if (read_progress(progress.get(), entry.sent, entry.offset) < 0) {
    set_error(error, EINVAL,
              "the record " + progress_name(id) + " in " + kPostsDirectory +
                  " is not one the gateway wrote");
    return State::kNone;
  }
  return State::kWaiting;
}

bool Outbox::write_record(const OutboxEntry& entry, Error* error) const {
  return store_.write(record_name(entry.id), record_text(entry), error);
}

bool Outbox::create(const std::string& id, const std::string& list, const std::string& sender,
                    const std::string& message, const std::string& list_file, std::time_t now,
                    std::uint64_t& skipped, Error* error) const {
  skipped = 0;
  OutboxEntry entry;
  entry.id = id;
  entry.list = list;
  entry.sender = sender;
  entry.created = now;

  // The members as they are now: whoever subscribes or leaves while the
  // post goes out neither gets it halfway nor is skipped at a retry.
  MemberStream members;
  if (!members.open(list_file, error)) return false;
  NewPostFile recipients;
  if (!store_.create(recipients_name(id), recipients, error)) return false;
  std::string_view line;
  while (members.next(line)) {
    // As a mail server reads an included file: blanks around the address
    // are no part of it.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) continue;
    // Only a plain address goes to sendmail as an argument; anything else
    // could be taken for an option or make sendmail refuse the batch.
    if (!is_safe_address(line)) {
      ++skipped;
      continue;
    }
    if (!recipients.append(line, error) || !recipients.append("\n", error)) return false;
    ++entry.recipients;
  }
  if (members.failed()) return set_error(error, EIO, "cannot read " + list_file + " to its end");
  if (!recipients.commit(error) || !store_.write(message_name(id), message, error) ||
      !store_.write(progress_name(id), slot_text(0, 0) + std::string(kSlotSize, ' '), error)) {
    Error ignored;
    store_.remove(recipients_name(id), &ignored);
    store_.remove(message_name(id), &ignored);
    store_.remove(progress_name(id), &ignored);
    return false;
  }
  // The record comes last: an entry without one is a crash's leftover.
  if (!write_record(entry, error)) {
    Error ignored;
    store_.remove(recipients_name(id), &ignored);
    store_.remove(message_name(id), &ignored);
    store_.remove(progress_name(id), &ignored);
    return false;
  }
  return true;
}

bool Outbox::finish(OutboxEntry& entry, Error* error) const {
  entry.done = true;
  if (!write_record(entry, error)) return false;
  Error ignored;
  store_.remove(message_name(entry.id), &ignored);
  store_.remove(recipients_name(entry.id), &ignored);
  store_.remove(progress_name(entry.id), &ignored);
  store_.sync();
  return true;
}

Handover Outbox::send(const std::string& id) const {
  Handover handover;
  OutboxEntry entry;
  Error error;
  const State state = this->state(id, entry, &error);
  if (state == State::kNone) {
    handover.failure = error.text.empty() ? "no record of post " + id : error.text;
    handover.error = error.number;
    return handover;
  }
  handover.recipients = entry.recipients;
  handover.sent_before = entry.sent;
  if (entry.done) {
    handover.finished = true;
    handover.sent_before = entry.recipients;
    return handover;
  }
  const auto stop = [&](const Error& cause) {
    handover.failure = cause.text;
    handover.error = cause.number;
    return handover;
  };

  ProcessSpec spec;
  spec.argv = {config_.sendmail_path, "-i", "-f", entry.sender, "--"};
  spec.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  spec.capture_stdout = true;
  spec.output_limit = 2048;
  spec.time_limit_seconds = config_.time_limit_seconds;
  if (!store_.read(message_name(id), kMessageLimit, spec.input, &error)) return stop(error);
  UniqueFd recipients_fd;
  if (!store_.open_file(recipients_name(id), recipients_fd, &error)) return stop(error);
  UniqueFd progress;
  if (!store_.open_file(progress_name(id), progress, &error, true)) return stop(error);
  std::uint64_t sent = 0;
  std::uint64_t offset = 0;
  int slot = read_progress(progress.get(), sent, offset);

  const std::uint64_t start = entry.offset;
  RecipientReader reader(recipients_fd.get(), start);
  std::vector<std::string> batch;
  batch.reserve(static_cast<std::size_t>(config_.batch_size));
  std::string address;
  for (;;) {
    batch.clear();
    int read_error = 0;
    while (batch.size() < static_cast<std::size_t>(config_.batch_size) &&
           reader.next(address, read_error))
      batch.push_back(address);
    if (read_error != 0) {
      return stop(Error{read_error, "cannot read " + std::string(kPostsDirectory) + "/" +
                                        recipients_name(id) + ": " + std::strerror(read_error)});
    }
    if (batch.empty()) break;
    if (std::string failed = hand_over(config_, spec, batch); !failed.empty()) {
      handover.failure = std::move(failed);
      return handover;
    }
    entry.sent += batch.size();
    entry.offset = start + reader.consumed();
    handover.sent_now += batch.size();
    ++handover.batches_now;
    // Should this fail, the distribution stops here: going on unrecorded
    // would have a retry hand all of it over again.
    slot = 1 - slot;
    if (!write_progress(progress.get(), slot, entry.sent, entry.offset)) {
      return stop(Error{errno, "cannot record the progress in " + std::string(kPostsDirectory) +
                                   "/" + progress_name(id) + ": " + std::strerror(errno)});
    }
  }
  if (!finish(entry, &error)) return stop(error);
  handover.finished = true;
  return handover;
}

bool Outbox::remove(const std::string& id, Error* error) const {
  const bool removed =
      store_.remove(record_name(id), error) && store_.remove(message_name(id), error) &&
      store_.remove(recipients_name(id), error) && store_.remove(progress_name(id), error);
  store_.sync();
  return removed;
}

bool Outbox::waiting(std::time_t now, std::vector<OutboxEntry>& entries,
                     std::vector<std::string>& events, Error* error) const {
  entries.clear();
  std::vector<PostStore::Entry> files;
  if (!store_.entries(files, error)) return false;
  const auto has = [&](const std::string& name) {
    return std::binary_search(
        files.begin(), files.end(), PostStore::Entry{name, 0, 0},
        [](const PostStore::Entry& a, const PostStore::Entry& b) { return a.name < b.name; });
  };
  for (const PostStore::Entry& file : files) {
    const std::string& name = file.name;
    Error ignored;
    // Work files: under the lock, no writer is at work.
    if (name.ends_with(".new")) {
      store_.remove(name, &ignored);
      continue;
    }
    const std::size_t dot = name.find('.');
    const std::string id = name.substr(0, dot);
    if (dot == std::string::npos || !is_post_id(id)) continue;
    const std::string_view kind = std::string_view(name).substr(dot);
    if (kind == ".msg" || kind == ".rcp" || kind == ".sent") {
      // The parts of an entry whose record was never written.
      if (!has(record_name(id))) store_.remove(name, &ignored);
      continue;
    }
    if (kind != ".pos") continue;
    OutboxEntry entry;
    Error read_error;
    const State state = this->state(id, entry, &read_error);
    if (state == State::kDone) {
      if (now - file.changed > kDoneKept) store_.remove(name, &ignored);
      continue;
    }
    if (state == State::kNone) {
      if (read_error.number == EINVAL) {
        events.push_back("post " + id + " in " + kPostsDirectory + ": " + read_error.text +
                         "; it is left alone");
      }
      continue;
    }
    if (now - entry.created > kWaitingPostLifetime) {
      events.push_back("post " + id + " to " + entry.list + " given up after " +
                       std::to_string(kWaitingPostLifetime / 86400) +
                       " days: " + std::to_string(entry.sent) + " of " +
                       std::to_string(entry.recipients) + " members got it");
      remove(id, &ignored);
      continue;
    }
    entries.push_back(std::move(entry));
  }
  store_.sync();
  std::sort(entries.begin(), entries.end(), [](const OutboxEntry& a, const OutboxEntry& b) {
    return a.created != b.created ? a.created < b.created : a.id < b.id;
  });
  return true;
}

}  // namespace quorimal::gateway
