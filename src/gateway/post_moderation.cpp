#include "gateway/post_moderation.h"

#include <algorithm>

#include "common/ascii.h"
#include "gateway/gateway_lock.h"
#include "gateway/held_posts.h"
#include "gateway/included_message.h"
#include "gateway/post.h"
#include "gateway/post_notice.h"
#include "gateway/reply_mail.h"
#include "gateway/request_file.h"

namespace quorimal::gateway {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_token(std::string_view word) {
  return word.size() == 32 && std::all_of(word.begin(), word.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  for (;;) {
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (line.empty()) return words;
    std::size_t end = 0;
    while (end < line.size() && !is_blank(line[end])) ++end;
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
}

// "approve TOKEN" or "discard TOKEN", the words and nothing else.
std::optional<ModerationCommand> command_in(const std::vector<std::string_view>& words) {
  if (words.size() != 2 || !is_token(words[1])) return std::nullopt;
  if (equal_ignoring_case(words[0], "approve"))
    return ModerationCommand{true, std::string(words[1])};
  if (equal_ignoring_case(words[0], "discard"))
    return ModerationCommand{false, std::string(words[1])};
  return std::nullopt;
}

}  // namespace

std::vector<ModerationCommand> moderation_commands(const std::optional<AddressCommand>& by_address,
                                                   const IncomingMessage& message,
                                                   int max_commands) {
  std::vector<ModerationCommand> commands;
  if (by_address) {
    if (auto command = command_in(words_of(by_address->command_line))) commands.push_back(*command);
    return commands;
  }
  // The owner's own lines: not quoted, before a signature and before a
  // message the mail client included without quoting (the notice itself,
  // whose lines would approve and discard alike).
  const std::string text = normalize_command_text(message.command_text);
  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string_view> words = words_of(lines[i]);
    if (words.empty()) continue;
    if (words[0].starts_with('>')) continue;
    if (words[0].starts_with('-') || included_message_begins(lines, i)) break;
    if (auto command = command_in(words)) {
      const bool again = std::any_of(commands.begin(), commands.end(), [&](const auto& c) {
        return equal_ignoring_case(c.token, command->token);
      });
      if (!again) commands.push_back(*command);
      if (static_cast<int>(commands.size()) >= max_commands) break;
    }
  }
  if (!commands.empty()) return commands;
  // A reply to the notice that says nothing of its own keeps the Subject's
  // "(approve TOKEN)".
  const std::vector<std::string_view> words = words_of(message.subject);
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    std::string_view word = words[i];
    while (!word.empty() && word.front() == '(') word.remove_prefix(1);
    std::string_view token = words[i + 1];
    while (!token.empty() && token.back() == ')') token.remove_suffix(1);
    if (equal_ignoring_case(word, "approve") && is_token(token)) {
      commands.push_back({true, std::string(token)});
      break;
    }
  }
  return commands;
}

Outcome moderate_by_mail(const GatewayConfig& config,
                         const std::vector<ModerationCommand>& commands, const std::string& sender,
                         const std::string& own_address, const IncomingMessage& message,
                         std::time_t now) {
  if (Error error; !enter_list_directory(config, &error)) return wait_in_queue(error);
  // A post goes out with the list's fields and addresses, which name the
  // request address: without `from`, the one this mail came to, as a reply
  // would come from it.
  GatewayConfig releasing = config;
  if (releasing.reply_from.empty()) releasing.reply_from = own_address;
  std::string body;
  std::string log;
  for (const ModerationCommand& command : commands) {
    const std::string word = command.approve ? "approve" : "discard";
    body += "> " + word + " " + command.token + "\n";
    const std::optional<std::string> id = id_of_token(command.token);
    if (!id) {
      body += "No post is held for this token.\n\n";
      log += (log.empty() ? "" : "; ") + word + " with a token that is not valid";
      continue;
    }
    const PostOutcome done = command.approve ? approve_held_post(releasing, *id, now)
                                             : discard_held_post(releasing, *id);
    const std::string event = done.events.empty() ? "" : done.events.front();
    if (done.status == kExitTempFail) {
      // Nothing is answered: the mail server brings this mail again, and
      // what was carried out already is found done then.
      return fail(kExitTempFail, event);
    }
    log += (log.empty() ? "" : "; ") + event;
    if (done.status != kExitOk) {
      body +=
          "No post is held for this token: it was approved or discarded before, or it was "
          "held longer than " +
          std::to_string(kHeldLifetime / 86400) + " days.\n\n";
    } else {
      body += event + ".\n\n";
    }
  }
  const ReplyAddresses addresses{own_address, sender, {}};
  const std::string reply = compose_reply(addresses, message, body);
  const NoticeResult sent = send_counted(config, sender, reply, false, now);
  Outcome outcome;
  outcome.reason = log + "; " + sent.text;
  outcome.replied = sent.sent;
  return outcome;
}

}  // namespace quorimal::gateway
