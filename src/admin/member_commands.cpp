/*
 * Reads and changes the member lists of the current directory, which the caller must have entered
 * first. A change checks its input in full, then takes the directory lock, then updates the list
 * in a single call and reports on each address or in a summary; changes of members end with the
 * activity log. The reading commands take no lock here. Bad input therefore leaves the list
 * untouched, while a failure to log comes after the change and does not undo it.
 */
#include "admin/member_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "admin/address_list.h"
#include "admin/admin_config.h"
#include "commands/activity_log.h"
#include "common/mode_words.h"
#include "confirm/pending_subscriptions.h"
#include "gateway/gateway_log.h"
#include "lists/member_batch.h"
#include "lists/member_lines.h"
#include "lists/new_list.h"
#include "platform/real_directory.h"
#include "platform/run_lock.h"

namespace quorimal::admin {

namespace {

constexpr std::size_t kLongestListName = 200;

std::string shown(std::string_view text) { return gateway::escape_for_log(text, 300); }

void say(std::FILE* stream, const std::string& line) { std::fprintf(stream, "%s\n", line.c_str()); }

// Prints the line as it stands; callers put doubtful text through shown() first.
void fail(const Session& session, const std::string& line) {
  std::fprintf(session.err, "quorimal-admin: %s\n", line.c_str());
}

// The list directory, the current directory, with the session's streams.
RealDirectory directory_of(const Session& session) {
  return RealDirectory(Console{session.out, session.err});
}

// The answer for a list that cannot be used.
int list_failure(const Session& session, const std::string& list, int error) {
  // A missing list gets its own answer, with the command that would create it; other errors are
  // shown by their system text.
  if (error == ENOENT) {
    fail(session, "there is no list " + list + " in " + session.directory + " (quorimal-admin " +
                      session.directory + " create " + list + " makes one)");
  } else {
    fail(session, "list " + list + ": " + std::strerror(error) + "; nothing changed");
  }
  return 1;
}

// Every change waits for the runs of quorimal in the directory, which take
// the same lock.
bool lock_directory(const Session& session, RunLock& lock) {
  // acquire() gives 0 or an errno value. The lock belongs to the caller's RunLock object, so it
  // can outlast this function and cover the update and the log lines that follow.
  const int error = lock.acquire();
  if (error == 0) return true;
  fail(session,
       "cannot lock " + session.directory + ": " + std::strerror(error) + "; nothing changed");
  return false;
}

// One activity log line for each address: the address, and the command
// word followed by the operator, so that the line keeps its shape and a
// reader that goes by the first three letters still sees SUB or UNS.
int log_changes(const Session& session, Directory& dir, const char* word, const std::string& list,
                const std::vector<std::string>& addresses, const std::vector<bool>* only) {
  // With `only` null every address is logged; otherwise just those whose flag is true, so the two
  // vectors must run in parallel. The result is 1 when logging fails, though the list has changed
  // by then, and the message says so.
  ActivityLogLines log;
  Error error;
  if (log.open(dir, &error)) {
    // The word SUB and the operator anna give "SUB:anna".
    const std::string command = std::string(word) + ":" + session.operator_name;
    for (std::size_t i = 0; i < addresses.size(); ++i)
      if (only == nullptr || (*only)[i]) log.add(addresses[i], command, list);
    // A failed close falls through to the same message as a failed open, since lines may be lost
    // at either point.
    if (log.close(&error)) return 0;
  }
  fail(session, std::string("the change is made, but the activity log QUORIMAL.LOG could not be "
                            "written: ") +
                    std::strerror(error.number));
  return 1;
}

// The mode of a new list: that of the lists there are (the first in byte
// order), else what the README's `touch` makes.
unsigned new_list_mode(Directory& dir) {
  // A directory that cannot be read is no error here: the default mode is used.
  auto entries = dir.entries();
  if (entries) {
    for (const std::string& entry : *entries) {
      if (entry.find(".ML") == std::string::npos) continue;
      struct stat st {};
      // lstat does not follow links, so a symbolic link is passed over, as is anything else that
      // is not a regular file. The mask keeps the read and write bits: 0755 gives 0644, 0660 stays
      // 0660.
      if (::lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0666;
    }
  }
  return 0644;
}

}  // namespace

// Uses the largest one or two units and drops the remainder: 59 gives "59s", 3599 gives "59m",
// 3661 gives "1h01m" and 90000 gives "1d01h". The smaller unit of a pair has two digits, so
// "1h01m" cannot be taken for ten minutes.
std::string age_text(long long seconds) {
  // A clock that was set back can put the start in the future; such an age counts as 0.
  if (seconds < 0) seconds = 0;
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%llds", seconds);
  } else if (seconds < 60 * 60) {
    std::snprintf(text, sizeof text, "%lldm", seconds / 60);
  } else if (seconds < 24 * 60 * 60) {
    std::snprintf(text, sizeof text, "%lldh%02lldm", seconds / 3600, seconds / 60 % 60);
  } else {
    std::snprintf(text, sizeof text, "%lldd%02lldh", seconds / 86400, seconds / 3600 % 24);
  }
  return text;
}

// The name becomes part of a file name in the list directory, so this must hold before a name from
// the command line is used.
bool usable_list_name(std::string_view name) {
  if (name.empty() || name.size() > kLongestListName) return false;
  for (char c : name) {
    // char may be signed; without the cast, bytes above 127 would be negative and be compared
    // wrongly.
    const auto byte = static_cast<unsigned char>(c);
    // Refuses control characters, the space, DEL and everything outside ASCII, which also lets
    // messages print a checked name without escaping.
    if (byte <= 32 || byte >= 127) return false;
    // A slash would lead out of the directory, and a dot would break the naming in list_lists(),
    // which ends a list's name at the first dot.
    if (std::string_view("./\\:?*").find(c) != std::string_view::npos) return false;
  }
  return true;
}

int list_lists(const Session& session) {
  RealDirectory dir = directory_of(session);
  auto entries = dir.entries();
  if (!entries) {
    fail(session, "cannot read " + session.directory + ": " + std::strerror(errno));
    return 1;
  }
  // One unreadable list does not hide the others: the loop goes on, and the status stays 1 from
  // then on.
  int status = 0;
  for (const std::string& entry : *entries) {
    // The lists INDEX shows: entries holding ".ML", named by what stands
    // before the first dot.
    if (entry.find(".ML") == std::string::npos) continue;
    // FANS.ML gives FANS.
    const std::string list = entry.substr(0, entry.find('.'));
    std::uint64_t count = 0;
    if (Error error; !count_members(dir, list, count, &error)) {
      fail(session, "list " + shown(list) + ": " + std::strerror(error.number));
      status = 1;
      continue;
    }
    std::fprintf(session.out, "%s %llu\n", shown(list).c_str(),
                 static_cast<unsigned long long>(count));
  }
  return status;
}

int list_members(const Session& session, const std::string& list) {
  RealDirectory dir = directory_of(session);
  MemberLines lines;
  if (Error error; !lines.open_list(dir, list, &error)) {
    // Other errors do not go through list_failure(), whose "nothing changed" makes no sense for a
    // read.
    if (error.number == ENOENT) return list_failure(session, list, error.number);
    fail(session, "list " + list + ": " + std::strerror(error.number));
    return 1;
  }
  // As stored for a script; on a terminal, a byte that is not printable
  // ASCII must not act on the screen.
  const bool terminal = ::isatty(::fileno(session.out)) == 1;
  // Output to a file or pipe keeps its bytes unchanged, while a terminal gets them escaped. The
  // limit grows with the text, by four bytes for each byte plus four, so 20 bytes may become 84.
  auto write = [&](std::string_view text) {
    if (terminal) {
      const std::string escaped = gateway::escape_for_log(text, 4 * text.size() + 4);
      std::fwrite(escaped.data(), 1, escaped.size(), session.out);
    } else {
      std::fwrite(text.data(), 1, text.size(), session.out);
    }
  };
  std::string_view bytes;
  bool line_ends = false;
  for (;;) {
    // Lines are written as they are read, so the whole list is not gathered here. An error halfway
    // comes after members have already been printed, and the exit status tells that the output is
    // incomplete.
    switch (lines.next(bytes, line_ends)) {
      case MemberLines::Part::kLine:
        // Empty lines are no members. The break leaves the switch, not the loop.
        if (bytes.empty()) break;
        write(bytes);
        std::fputc('\n', session.out);
        break;
      // Part of a line that comes in several pieces: the newline waits for the last one, or one
      // address would be spread over several lines.
      case MemberLines::Part::kPiece:
        write(bytes);
        if (line_ends) std::fputc('\n', session.out);
        break;
      case MemberLines::Part::kEnd:
        // kEnd comes at the true end and after a read error alike; without this test, a list cut
        // short would pass for a complete one.
        if (lines.failed()) {
          fail(session, "list " + list + ": " + std::strerror(EIO));
          return 1;
        }
        return std::fflush(session.out) == 0 && !std::ferror(session.out) ? 0 : 1;
    }
  }
}

int list_pending(const Session& session, const std::string& list) {
  // The mode decides which numbers still confirm: the gateway's settings.
  const AdminConfig config =
      load_admin_config(session.config_given, session.config_default, session.directory);
  for (const std::string& error : config.errors)
    fail(session, "warning: " + shown(error) + " (quorimal-admin " + session.directory +
                      " check tells more)");
  // Settings in error bring warnings and no stop, as nothing is changed. A mode without a lifetime
  // of its own falls back to kSecureNumberLifetime.
  const ModeWords mode = read_mode_words(config.settings.quorimal_mode);
  ConfirmationRules rules;
  rules.secure = mode.secure;
  rules.lifetime = mode.lifetime.value_or(kSecureNumberLifetime);

  RealDirectory dir = directory_of(session);
  // The same moment serves the search and the ages printed below, so the two cannot disagree.
  rules.now = dir.now();
  std::vector<WaitingSubscription> waiting;
  if (Error error; !find_waiting_subscriptions(dir, rules, list, waiting, &error)) {
    fail(session, std::string("cannot read the confirmations: ") + std::strerror(error.number));
    return 1;
  }
  for (const WaitingSubscription& entry : waiting) {
    std::fprintf(session.out, "%s %s %s\n", shown(entry.list_name).c_str(),
                 shown(entry.address).c_str(),
                 age_text(static_cast<long long>(rules.now) - entry.issued).c_str());
  }
  return std::fflush(session.out) == 0 ? 0 : 1;
}

int add_members(const Session& session, const std::string& list,
                const std::vector<std::string>& addresses) {
  // Every address is checked before anything is changed, and each refusal is printed. One bad
  // address among three stops the other two as well, so a command can be repeated whole once it is
  // mended.
  bool refused = false;
  for (const std::string& address : addresses) {
    if (auto reason = subscriber_refusal(address)) {
      fail(session, "refused, " + *reason + ": " + shown(address));
      refused = true;
    }
  }
  if (refused) {
    fail(session, "nothing changed");
    return 1;
  }
  // From here on, given.addresses is what counts: was_member has its answers in that order, not in
  // the order of the command line.
  const AddressList given = distinct_addresses(addresses);
  for (const std::string& address : given.repeated)
    fail(session, "given more than once, added once: " + shown(address));

  // Taken after the checks, so a refused command does not wait for other runs. The object must
  // live to the end of the function to cover the log as well.
  RunLock lock;
  if (!lock_directory(session, lock)) return 1;
  RealDirectory dir = directory_of(session);
  std::vector<bool> was_member;
  if (Error error;
      !update_members(dir, list, given.addresses, BatchChange::kSubscribe, was_member, &error))
    return list_failure(session, list, error.number);
  // was_member tells how things stood before the update. An address that was already there is
  // reported as such and does not make the command fail.
  for (std::size_t i = 0; i < given.addresses.size(); ++i) {
    say(session.out,
        list + ": " + (was_member[i] ? "already subscribed " : "subscribed ") + given.addresses[i]);
  }
  // The null pointer logs the addresses that were already subscribed too, unlike import_members(),
  // which logs those it added.
  return log_changes(session, dir, "SUB", list, given.addresses, nullptr);
}

int remove_members(const Session& session, const std::string& list,
                   const std::vector<std::string>& addresses) {
  bool refused = false;
  for (const std::string& address : addresses) {
    // Asks for less than add_members() does: an at sign is enough, so an address that would be
    // refused as a new subscriber can still be taken off a list.
    if (address.find('@') == std::string::npos) {
      fail(session, "refused, no at sign: " + shown(address));
      refused = true;
    }
  }
  if (refused) {
    fail(session, "nothing changed");
    return 1;
  }
  // An address given twice is handled once, and here no message says so.
  const AddressList given = distinct_addresses(addresses);

  RunLock lock;
  if (!lock_directory(session, lock)) return 1;
  RealDirectory dir = directory_of(session);
  std::vector<bool> was_member;
  if (Error error;
      !update_members(dir, list, given.addresses, BatchChange::kUnsubscribe, was_member, &error))
    return list_failure(session, list, error.number);
  for (std::size_t i = 0; i < given.addresses.size(); ++i) {
    // These addresses were checked for an at sign and no more, so they are escaped before
    // printing.
    say(session.out, list + ": " + (was_member[i] ? "unsubscribed " : "not subscribed ") +
                         shown(given.addresses[i]));
  }
  return log_changes(session, dir, "UNS", list, given.addresses, nullptr);
}

int import_members(const Session& session, const std::string& list, std::FILE* in,
                   const std::string& source) {
  // The input is read to its end before the lock is taken: a slow pipe or someone typing would
  // otherwise hold up the gateway's runs.
  const ImportFile file = read_import_file(in);
  if (file.read_error != 0) {
    fail(session,
         "cannot read " + source + ": " + std::strerror(file.read_error) + "; nothing changed");
    return 1;
  }
  // One refused line stops the whole import. The count can be larger than the number of refusals
  // kept: with 120 refused and 100 of them kept, the last message tells of 20 more.
  if (file.refused_count > 0) {
    for (const ImportFile::Refusal& refusal : file.refused)
      fail(session, source + ":" + std::to_string(refusal.line) + ": refused, " + refusal.reason +
                        ": " + shown(refusal.text));
    if (file.refused_count > file.refused.size())
      fail(session, "and " + std::to_string(file.refused_count - file.refused.size()) +
                        " more lines refused");
    fail(session, "nothing imported: mend those lines and import again");
    return 1;
  }

  RunLock lock;
  if (!lock_directory(session, lock)) return 1;
  RealDirectory dir = directory_of(session);
  const std::vector<std::string>& addresses = file.list.addresses;
  std::vector<bool> was_member;
  // An address already on the list is not an error with kAddMissing; was_member marks it for the
  // count below.
  if (Error error;
      !update_members(dir, list, addresses, BatchChange::kAddMissing, was_member, &error))
    return list_failure(session, list, error.number);
  std::vector<bool> added(addresses.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // The reverse of was_member, kept as a vector because log_changes() needs it to pick its
    // lines. Of 5 addresses with 2 on the list before, the summary says 3 added and 2 already
    // members.
    added[i] = !was_member[i];
    count += added[i] ? 1 : 0;
  }
  std::string summary = list + ": " + std::to_string(count) + " added, " +
                        std::to_string(addresses.size() - count) + " already members";
  if (!file.list.repeated.empty())
    summary += ", " + std::to_string(file.list.repeated.size()) + " repeated lines skipped";
  say(session.out, summary);
  // With nothing added there is nothing to log, so the log is not even opened, and importing the
  // same file again succeeds.
  if (count == 0) return 0;
  return log_changes(session, dir, "SUB", list, addresses, &added);
}

int create_list_file(const Session& session, const std::string& list) {
  RunLock lock;
  if (!lock_directory(session, lock)) return 1;
  RealDirectory dir = directory_of(session);
  // Worked out under the lock, so runs that honour it cannot change the lists between the look at
  // their modes and the creation.
  const unsigned mode = new_list_mode(dir);
  // The new list gets the directory's owner and group, so that it matches the user the other
  // commands act as. A list that exists already ends the command with status 1.
  if (Error error; !create_list(dir, list, mode, session.owner.uid, session.group, &error)) {
    if (error.number == EEXIST)
      fail(session, "list " + list + " exists already");
    else
      fail(session, "cannot create list " + list + ": " + std::strerror(error.number));
    return 1;
  }
  char mode_text[8];
  // Four octal digits with leading zeros: a mode of rw-r--r-- is printed as 0644. new_list_mode()
  // returns no more than 0666, so the text fits the buffer.
  std::snprintf(mode_text, sizeof mode_text, "%04o", mode);
  say(session.out, "created " + session.directory + "/" + list + ".ML (owner " +
                       session.owner.name + ", mode " + mode_text + ")");
  return 0;
}

}  // namespace quorimal::admin
