#include "confirm/confirmation.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/ascii.h"
#include "confirm/confirmation_hash.h"
#include "lists/membership.h"
#include "platform/file_name.h"
#include "platform/file_update.h"
#include "platform/text_reader.h"
#include "reply/failure_notice.h"

namespace quorimal {

namespace {

constexpr const char* kConfirmationFile = "quorimal.con";
// Lines of the confirmation file are read in pieces of at most this many
// characters; fields hold at most kMaxField.
constexpr std::size_t kMaxConfirmationText = 1023;
constexpr std::size_t kMaxField = 255;

constexpr const char* kDashes = "-------------------------------------------------------------\n";

void write_not_found(TextWriter& reply) {
  reply.write(
      "You are not currently in the confirmation file.\n"
      "Please send a SUBSCRIBE listname  message to start\n"
      "the subscription process.\n");
}

}  // namespace

std::optional<PendingSubscription> parse_confirmation_line(std::string_view line) {
  std::size_t end = line.find_first_of("\r\n");
  if (end != std::string_view::npos) line = line.substr(0, end);
  std::array<std::string_view, 4> fields;
  std::size_t count = 0;
  while (count < fields.size()) {
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    std::size_t stop = line.find(' ');
    fields[count++] = line.substr(0, stop);
    line.remove_prefix(stop == std::string_view::npos ? line.size() : stop);
  }
  if (count < fields.size()) return std::nullopt;
  for (std::string_view field : fields)
    if (field.size() > kMaxField) return std::nullopt;
  return PendingSubscription{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                             std::string(fields[3])};
}

void start_confirmation(TextWriter& reply, std::string_view list_name, std::string_view address) {
  if (!check_subscriber_address(reply, address)) return;
  const std::string name(list_name);
  const std::string sender(address);

  char text[kMaxConfirmationText + 1];
  int length = std::snprintf(text, sizeof text, "%s %s %lu", name.c_str(), sender.c_str(),
                             static_cast<unsigned long>(std::time(nullptr)));
  if (length < 0 || static_cast<std::size_t>(length) > kMaxConfirmationText) {
    // Only a list name far longer than any list file's can get here.
    reply.printf("Could not access mailing list \"%s\".\n", name.c_str());
    return;
  }
  std::uint32_t number =
      confirmation_hash(std::string_view(text, static_cast<std::size_t>(length)));
  char number_text[9];
  std::snprintf(number_text, sizeof number_text, "%08lx", static_cast<unsigned long>(number));

  // The number is shown only once it is safely recorded: a number the file
  // does not hold could never be confirmed.
  auto file = resolve_file_name(kConfirmationFile);
  int error =
      file ? append_record(file->name, std::string(text) + " " + number_text + "\n") : EINVAL;
  if (error != 0) {
    reply.write("Could not create confirmation file\n");
    report_temporary_failure(kConfirmationFile, error);
    return;
  }

  reply.write(kDashes);
  reply.printf("You are in the process of being subscribed to list %s.\n", name.c_str());
  reply.write(
      "Following will be a confirmation number; you will need\n"
      "to send back the following to finish subscribing yourself\n"
      "to the list.\n"
      "\nSend back the following:\n\n");
  reply.printf("  confirm %s\n\n", number_text);
  reply.write(
      "If you did not send a message to subscribe, you don't have to\n"
      "do anything.  Otherwise, please send this message back as soon\n");
  reply.printf("as possible, in order to finish subscribing you to list %s.\n", name.c_str());
  reply.write(kDashes);
}

void confirm_subscription(TextWriter& reply, std::string_view number) {
  if (number.empty()) {
    reply.write("You need to specify a confirmation number.\n");
    return;
  }
  reply.printf("Looking for confirmation number %s\n", std::string(number).c_str());

  auto name = resolve_file_name(kConfirmationFile);
  TextReader file;
  if (!name || !name->exists || !file.open(name->name.c_str())) return write_not_found(reply);

  // Every line is read: the last one with the number decides.
  std::optional<PendingSubscription> found;
  std::array<char, kMaxConfirmationText + 1> line{};
  while (!file.at_end()) {
    if (!file.read_line(line.data(), line.size())) continue;
    auto entry = parse_confirmation_line(line.data());
    if (entry && equal_ignoring_case(entry->number, number)) found = std::move(entry);
  }
  file.close();
  if (!found) return write_not_found(reply);

  reply.printf("Found subscription for list %s, at address %s.\n", found->list_name.c_str(),
               found->address.c_str());
  update_membership(reply, found->list_name, found->address, Change::kSubscribe);
}

}  // namespace quorimal
