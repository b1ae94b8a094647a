#include "confirm/confirmation.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <functional>

#include "common/ascii.h"
#include "confirm/confirmation_hash.h"
#include "confirm/confirmation_key.h"
#include "confirm/keyed_hash.h"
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

void write_access_failed(TextWriter& reply, const std::string& name) {
  reply.printf("Could not access mailing list \"%s\".\n", name.c_str());
}

// The confirmation text "LIST ADDRESS TIME" that a record's number is made
// from. Empty when it would not fit a record (a list name far longer than
// any list file's, which only the command line can give).
std::optional<std::string> confirmation_text(const std::string& name, std::string_view address,
                                             std::time_t now) {
  char text[kMaxConfirmationText + 1];
  int length = std::snprintf(text, sizeof text, "%s %s %lu", name.c_str(),
                             std::string(address).c_str(), static_cast<unsigned long>(now));
  if (length < 0 || static_cast<std::size_t>(length) > kMaxConfirmationText) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(length));
}

std::string hex_number(std::uint32_t number) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(number));
  return text;
}

// Appends the record of `text` and `number`. The number is shown only once it
// is safely recorded: a number the file does not hold could never be
// confirmed. On failure answers so and returns false.
bool record_number(TextWriter& reply, const std::string& text, const std::string& number) {
  auto file = resolve_file_name(kConfirmationFile);
  int error = file ? append_record(file->name, text + " " + number + "\n") : EINVAL;
  if (error == 0) return true;
  reply.write("Could not create confirmation file\n");
  report_temporary_failure(kConfirmationFile, error);
  return false;
}

void write_number_reply(TextWriter& reply, const std::string& name, const std::string& number) {
  reply.write(kDashes);
  reply.printf("You are in the process of being subscribed to list %s.\n", name.c_str());
  reply.write(
      "Following will be a confirmation number; you will need\n"
      "to send back the following to finish subscribing yourself\n"
      "to the list.\n"
      "\nSend back the following:\n\n");
  reply.printf("  confirm %s\n\n", number.c_str());
  reply.write(
      "If you did not send a message to subscribe, you don't have to\n"
      "do anything.  Otherwise, please send this message back as soon\n");
  reply.printf("as possible, in order to finish subscribing you to list %s.\n", name.c_str());
  reply.write(kDashes);
}

// Calls `visit` with every record of the confirmation file, in file order.
// False when the file cannot be read (missing, or not a regular file).
bool for_each_record(const std::function<void(PendingSubscription&&)>& visit) {
  auto name = resolve_file_name(kConfirmationFile);
  TextReader file;
  if (!name || !name->exists || !file.open(name->name.c_str())) return false;
  std::array<char, kMaxConfirmationText + 1> line{};
  while (!file.at_end()) {
    if (!file.read_line(line.data(), line.size())) continue;
    if (auto entry = parse_confirmation_line(line.data())) visit(std::move(*entry));
  }
  file.close();
  return true;
}

// The list exists as a file that could be updated: secure mode issues no
// number that could never be confirmed.
bool list_exists(const std::string& name) {
  auto list_file = resolve_file_name(name + ".ml");
  TextReader list;
  if (!list_file || !list_file->exists || !list.open(list_file->name.c_str())) return false;
  list.close();
  return true;
}

std::string keyed_number(const ConfirmationKey& key, std::string_view text) {
  return hex_number(keyed_confirmation_hash(key.bytes(), text));
}

// The record's number is the keyed number of its own text: it was issued
// here under this key, and none of its fields was changed since.
bool verifies(const ConfirmationKey& key, const PendingSubscription& entry) {
  return equal_ignoring_case(
      keyed_number(key, entry.list_name + " " + entry.address + " " + entry.time), entry.number);
}

// Seconds since the record was issued; negative for a record from the future
// (the clock was set back). Empty for a time field that is no number.
std::optional<long long> record_age(const PendingSubscription& entry, std::time_t now) {
  long long issued = 0;
  const char* end = entry.time.data() + entry.time.size();
  auto [stop, error] = std::from_chars(entry.time.data(), end, issued);
  if (error != std::errc() || stop != end) return std::nullopt;
  return static_cast<long long>(now) - issued;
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
  auto text = confirmation_text(name, address, std::time(nullptr));
  if (!text) return write_access_failed(reply, name);
  const std::string number = hex_number(confirmation_hash(*text));
  if (!record_number(reply, *text, number)) return;
  write_number_reply(reply, name, number);
}

void confirm_subscription(TextWriter& reply, std::string_view number) {
  if (number.empty()) {
    reply.write("You need to specify a confirmation number.\n");
    return;
  }
  reply.printf("Looking for confirmation number %s\n", std::string(number).c_str());

  // Every line is read: the last one with the number decides.
  std::optional<PendingSubscription> found;
  for_each_record([&](PendingSubscription&& entry) {
    if (equal_ignoring_case(entry.number, number)) found = std::move(entry);
  });
  if (!found) return write_not_found(reply);

  reply.printf("Found subscription for list %s, at address %s.\n", found->list_name.c_str(),
               found->address.c_str());
  update_membership(reply, found->list_name, found->address, Change::kSubscribe);
}

void start_secure_confirmation(TextWriter& reply, std::string_view list_name,
                               std::string_view address, std::time_t now) {
  if (!check_subscriber_address(reply, address)) return;
  const std::string name(list_name);
  if (!list_exists(name)) return write_access_failed(reply, name);
  auto text = confirmation_text(name, address, now);
  if (!text) return write_access_failed(reply, name);
  // Without its key no number can be made; a key file that is there but
  // cannot serve has been reported, and is never replaced by a new key.
  auto key = load_confirmation_key(KeyUse::kReadOrCreate);
  if (!key) return reply.write("Could not create confirmation file\n");

  // One number a day for a list and an address: a stranger repeating the
  // request makes the file grow by at most one line a day, and the address
  // is told the same number again rather than a new one each time.
  std::optional<std::string> earlier;
  for_each_record([&](PendingSubscription&& entry) {
    if (!equal_ignoring_case(entry.list_name, name) || !equal_ignoring_case(entry.address, address))
      return;
    auto age = record_age(entry, now);
    if (age && *age < kSecureRepeatWindow && verifies(*key, entry)) earlier = entry.number;
  });
  if (earlier) {
    for (char& c : *earlier) c = fold_ascii(c);
    return write_number_reply(reply, name, *earlier);
  }

  const std::string number = keyed_number(*key, *text);
  if (!record_number(reply, *text, number)) return;
  write_number_reply(reply, name, number);
}

void confirm_secure_subscription(TextWriter& reply, std::string_view number, std::time_t now,
                                 std::time_t lifetime) {
  if (number.empty()) {
    reply.write("You need to specify a confirmation number.\n");
    return;
  }
  reply.printf("Looking for confirmation number %s\n", std::string(number).c_str());

  // No key, no valid number: a missing key file voids every number issued
  // under an earlier one.
  auto key = load_confirmation_key(KeyUse::kRead);
  if (!key) return write_not_found(reply);

  // Only records whose number verifies take part, so a line added by hand,
  // or one with a CRC number from outside secure mode, confirms nothing.
  std::optional<PendingSubscription> found;
  for_each_record([&](PendingSubscription&& entry) {
    if (equal_ignoring_case(entry.number, number) && verifies(*key, entry))
      found = std::move(entry);
  });
  if (!found) return write_not_found(reply);
  auto age = record_age(*found, now);
  if (!age || *age > lifetime) return write_not_found(reply);

  reply.printf("Found subscription for list %s, at address %s.\n", found->list_name.c_str(),
               found->address.c_str());
  update_membership(reply, found->list_name, found->address, Change::kSubscribe);
}

}  // namespace quorimal
