/*
 * Turns the gateway's record of failed mail into one line of text for each member concerned. The
 * gateway's settings become the counting rules, the state is loaded under those rules, and the
 * entries that match the list asked for are printed. Errors in the settings bring warnings and no
 * stop, since nothing is changed here. No directory is handed to the loader, so the caller must
 * have entered the list directory first.
 */
#include "admin/bounce_command.h"

#include <cstdio>
#include <ctime>

#include "admin/admin_config.h"
#include "common/ascii.h"
#include "gateway/bounce_state.h"
#include "gateway/gateway_log.h"

namespace quorimal::admin {
namespace {

// A time that gmtime_r cannot convert, or text that does not fit the buffer, gives "?": strftime
// returns 0 then and leaves the buffer's contents undefined.
std::string utc(std::int64_t when, const char* format) {
  const auto t = static_cast<std::time_t>(when);
  std::tm tm{};
  char text[64];
  if (::gmtime_r(&t, &tm) == nullptr || std::strftime(text, sizeof text, format, &tm) == 0)
    return "?";
  return text;
}

}  // namespace

int list_bounces(const Session& session, const std::string& list) {
  // The settings decide what still counts, as the gateway counts it.
  const AdminConfig config =
      load_admin_config(session.config_given, session.config_default, session.directory);
  for (const std::string& error : config.errors)
    std::fprintf(session.err, "quorimal-admin: warning: %s (quorimal-admin %s check tells more)\n",
                 gateway::escape_for_log(error, 300).c_str(), session.directory.c_str());
  gateway::BounceRules rules;
  rules.days = config.settings.bounce_days;
  rules.window = config.settings.bounce_window;
  rules.now = static_cast<std::int64_t>(std::time(nullptr));

  gateway::BounceState state;
  Error error;
  if (!gateway::load_bounce_state(gateway::kBounceFileName, rules, state, &error)) {
    std::fprintf(session.err, "quorimal-admin: %s\n", error.text.c_str());
    return 1;
  }
  for (const gateway::BounceEntry& entry : state.entries) {
    if (!list.empty() && !equal_ignoring_case(entry.list, list)) continue;
    std::string line = entry.list + " " + entry.address + " ";
    // A probe_time of 0 means that no probe is out. The other branch then reads days.back(), so
    // such an entry must hold at least one day.
    if (entry.probe_time != 0) {
      line += "probe out since " + utc(entry.probe_time, "%Y-%m-%d %H:%M UTC") +
              ", removed if it bounces by " +
              utc(entry.probe_time + rules.window * gateway::kSecondsPerDay, "%Y-%m-%d");
    } else {
      // Days are stored as day numbers since the epoch: 19857 times 86400 is 1715644800, printed
      // as 2024-05-14.
      line += "failed on " + std::to_string(entry.days.size()) + " of " +
              std::to_string(rules.days) + " days, last " +
              utc(entry.days.back() * gateway::kSecondsPerDay, "%Y-%m-%d");
    }
    std::fprintf(session.out, "%s\n", gateway::escape_for_log(line, 1000).c_str());
  }
  return std::fflush(session.out) == 0 && !std::ferror(session.out) ? 0 : 1;
}

}  // namespace quorimal::admin
