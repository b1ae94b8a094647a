/*
 * Lists the posts that wait for a list owner's decision, and carries that decision out. Listing
 * opens the post store itself and prints what it finds. Approving and discarding check the id,
 * then insist on settings without errors, and only then hand the work to the gateway's own
 * functions; report() turns the outcome they return into output, log lines and the exit status.
 * The time of approval is passed in from here.
 */
#include "admin/held_commands.h"

#include <syslog.h>

#include <cerrno>
#include <ctime>

#include "admin/admin_config.h"
#include "gateway/gateway_log.h"
#include "gateway/held_posts.h"
#include "gateway/post.h"
#include "gateway/post_message.h"
#include "gateway/post_store.h"

namespace quorimal::admin {
namespace {

// Senders and subjects come from outside mail, so they are escaped before they reach the
// operator's screen, and cut to a bounded length.
std::string shown(std::string_view text) { return gateway::escape_for_log(text, 300); }

void fail(const Session& session, const std::string& line) {
  std::fprintf(session.err, "quorimal-admin: %s\n", line.c_str());
}

// The gateway's settings, for handing a post to sendmail as the gateway
// does. A setting in error would make the post go out otherwise than the
// gateway's own posts: nothing is done then.
bool gateway_settings(const Session& session, AdminConfig& config) {
  // The configuration is filled in even when false is returned, but callers go on only after true.
  // Each error is printed first, so the operator can mend them in one go.
  config = load_admin_config(session.config_given, session.config_default, session.directory);
  for (const std::string& error : config.errors) fail(session, shown(error));
  if (config.errors.empty()) return true;
  fail(session, "nothing changed: mend the settings first (quorimal-admin " + session.directory +
                    " check tells more)");
  return false;
}

// The outcome, on standard output or error, and in the gateway's log.
int report(const Session& session, const AdminConfig& config, const gateway::PostOutcome& done) {
  // The log is opened after the work is done, so trouble with it costs a message and does not
  // alter the exit status.
  gateway::GatewayLog log;
  // A log that cannot be opened leaves the lines on standard error, where
  // the operator reads them anyway.
  if (Error error;
      !config.settings.log_path.empty() && !log.open_file(config.settings.log_path, &error))
    fail(session, shown(error.text));
  const std::string label = "admin=<" + shown(session.operator_name) + ">";
  for (const std::string& event : done.events) {
    // The same status picks the log level and the stream: events of a success go out as LOG_INFO
    // and to standard output, those of a failure as LOG_WARNING and to standard error.
    log.write(done.status == gateway::kExitOk ? LOG_INFO : LOG_WARNING, label, event);
    if (done.status == gateway::kExitOk)
      std::fprintf(session.out, "%s\n", shown(event).c_str());
    else
      fail(session, shown(event));
  }
  if (std::fflush(session.out) != 0) return 1;
  return done.status == gateway::kExitOk ? 0 : 1;
}

// Runs before the settings are read, so a mistyped id is answered at once and does not reach the
// gateway's functions.
bool usable_id(const Session& session, const std::string& id) {
  if (gateway::is_post_id(id)) return true;
  fail(session, "\"" + shown(id) + "\" is no post's id: sixteen hex digits, as held shows them");
  return false;
}

}  // namespace

int list_held(const Session& session, const std::string& list) {
  gateway::PostStore store;
  Error error;
  const AdminConfig config =
      load_admin_config(session.config_given, session.config_default, session.directory);
  // Of the settings, this command uses just the lock wait. A timeout and an error are reported
  // alike, through the text that open() left in error.
  switch (store.open(false, config.settings.lock_wait_seconds, &error)) {
    case gateway::PostStore::Open::kLocked:
      break;
    case gateway::PostStore::Open::kTimedOut:
    case gateway::PostStore::Open::kError:
      if (error.number == ENOENT) return 0;  // no post was ever held
      fail(session, error.text);
      return 1;
  }
  std::vector<gateway::HeldPost> posts;
  std::vector<std::string> events;
  const std::time_t now = std::time(nullptr);
  if (!gateway::HeldPosts(store).list(now, posts, events, &error)) {
    fail(session, error.text);
    return 1;
  }
  // Notices met while listing go to standard error, which keeps standard output to one line a post
  // for scripts.
  for (const std::string& event : events) fail(session, shown(event));
  for (const gateway::HeldPost& post : posts) {
    // The comparison is exact, so the caller must pass the name in the case the store keeps; main
    // passes it in upper case. An empty name lets every post through.
    if (!list.empty() && post.list != list) continue;
    // An empty sender is printed as "<>" so that the fourth field is still there. The strings made
    // by shown() live until the end of this statement, which keeps their c_str() pointers valid
    // during the call.
    std::fprintf(session.out, "%s %s %s %s %s\n", post.id.c_str(), shown(post.list).c_str(),
                 age_text(static_cast<long long>(now - post.held_at)).c_str(),
                 post.sender.empty() ? "<>" : shown(post.sender).c_str(),
                 shown(post.subject).c_str());
  }
  return std::fflush(session.out) == 0 ? 0 : 1;
}

int approve_held(const Session& session, const std::string& id) {
  if (!usable_id(session, id)) return 1;
  AdminConfig config;
  if (!gateway_settings(session, config)) return 1;
  return report(session, config,
                gateway::approve_held_post(config.settings, id, std::time(nullptr)));
}

int discard_held(const Session& session, const std::string& id) {
  if (!usable_id(session, id)) return 1;
  AdminConfig config;
  if (!gateway_settings(session, config)) return 1;
  return report(session, config, gateway::discard_held_post(config.settings, id));
}

}  // namespace quorimal::admin
