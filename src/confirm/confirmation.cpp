#include "confirm/confirmation.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/ascii.h"
#include "confirm/confirmation_hash.h"
#include "confirm/confirmation_key.h"
#include "confirm/keyed_hash.h"
#include "confirm/used_numbers.h"
#include "lists/membership.h"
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
  // As printf's "%s %s %lu" would make it: the name and the address as far
  // as a NUL byte, the time as an unsigned number.
  const std::string_view list(name.c_str());
  address = address.substr(0, address.find('\0'));
  char digits[24];
  auto [end, error] =
      std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long>(now));
  const std::string_view time(digits,
                              error == std::errc() ? static_cast<std::size_t>(end - digits) : 0);
  const std::size_t length = list.size() + 1 + address.size() + 1 + time.size();
  if (length > kMaxConfirmationText) return std::nullopt;
  std::string text;
  text.reserve(length);
  text.append(list).append(" ").append(address).append(" ").append(time);
  return text;
}

std::string hex_number(std::uint32_t number) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, number >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[number & 15];
  return text;
}

// A number of secure mode: sixteen hex digits, 64 bits, so that guessing
// one is hopeless however many tries a stranger gets.
constexpr std::size_t kSecureNumberDigits = 16;

std::string hex_number(std::uint64_t number) {
  char text[kSecureNumberDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(number));
  return text;
}

// Appends the record of `text` and `number`. The number is shown only once it
// is safely recorded: a number the file does not hold could never be
// confirmed. On failure answers so and returns false.
bool record_number(Directory& dir, TextWriter& reply, const std::string& text,
                   const std::string& number) {
  auto file = dir.resolve(kConfirmationFile);
  int error = file ? append_record(dir, file->name, text + " " + number + "\n") : EINVAL;
  if (error == 0) return true;
  reply.write("Could not create confirmation file\n");
  report_temporary_failure(dir.console().err, kConfirmationFile, error);
  return false;
}

void write_number_reply(TextWriter& reply, const std::string& name, const std::string& number) {
  // The name and the number as far as a NUL byte, as printf would have
  // written them.
  const std::string_view list(name.c_str());
  reply.write(kDashes);
  reply.write("You are in the process of being subscribed to list ");
  reply.write(list);
  reply.write(
      ".\n"
      "Following will be a confirmation number; you will need\n"
      "to send back the following to finish subscribing yourself\n"
      "to the list.\n"
      "\nSend back the following:\n\n"
      "  confirm ");
  reply.write(std::string_view(number.c_str()));
  reply.write(
      "\n\n"
      "If you did not send a message to subscribe, you don't have to\n"
      "do anything.  Otherwise, please send this message back as soon\n"
      "as possible, in order to finish subscribing you to list ");
  reply.write(list);
  reply.write(".\n");
  reply.write(kDashes);
}

// The four fields of a record, pointing into its line.
struct RecordFields {
  std::string_view list_name;
  std::string_view address;
  std::string_view time;
  std::string_view number;

  PendingSubscription copy() const {
    return PendingSubscription{std::string(list_name), std::string(address), std::string(time),
                               std::string(number)};
  }
};

// The first four blank-separated fields of `line` (cut at its first CR or
// LF); empty when it has fewer, or a field longer than a field may be.
std::optional<RecordFields> record_fields(std::string_view line) {
  line = line.substr(0, std::min(line.find('\r'), line.find('\n')));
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
  return RecordFields{fields[0], fields[1], fields[2], fields[3]};
}

// Calls `visit` with the fields of every record of the confirmation file, in
// file order; they point into a line that the next record replaces. A file
// that cannot be opened (missing, or not a regular file) holds no records.
// False when a read failed: the records seen then are not all there are,
// and nothing may be decided on them; the failure has been reported as one
// to try again.
template <typename Visit>
bool for_each_record(Directory& dir, Visit&& visit) {
  auto name = dir.resolve(kConfirmationFile);
  TextReader file;
  if (!name || !name->exists || !file.open(dir, name->name.c_str())) return true;
  std::array<char, kMaxConfirmationText + 1> line{};
  while (!file.at_end()) {
    if (!file.read_line(line.data(), line.size())) continue;
    if (auto fields = record_fields(line.data())) visit(*fields);
  }
  if (file.failed()) {
    report_failure_to_retry(dir.console().err, kConfirmationFile, file.error());
    return false;
  }
  return true;
}

// The list exists as a file that could be updated: secure mode issues no
// number that could never be confirmed.
bool list_exists(Directory& dir, const std::string& name) {
  auto list_file = dir.resolve(name + ".ml");
  TextReader list;
  if (!list_file || !list_file->exists || !list.open(dir, list_file->name.c_str())) return false;
  list.close();
  return true;
}

std::string keyed_number(const ConfirmationKey& key, std::string_view text) {
  return hex_number(keyed_confirmation_hash(key.bytes(), text));
}

// The number as recorded (lower-case hex digits) when `typed` is sixteen
// hex digits in any case; empty otherwise, as no such number is issued.
std::string secure_number(std::string_view typed) {
  if (typed.size() != kSecureNumberDigits) return {};
  std::string number(typed);
  for (char& c : number) {
    c = fold_ascii(c);
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return {};
  }
  return number;
}

// A record's number field as a secure number would be written, folded
// without a branch on its bytes (the field is a secret of the directory):
// setting bit 5 turns A-F into a-f and leaves the digits as they are.
std::string folded_field(const std::string& field) {
  std::string folded(field);
  for (char& c : folded) c = static_cast<char>(c | 0x20);
  return folded;
}

// The record's number is `number`, the keyed number of the record's own
// text: it was issued here under this key, and none of its fields was
// changed since. Compared in constant time, so that the time taken tells a
// guesser nothing about how near a guess came.
bool verifies(const ConfirmationKey& key, const PendingSubscription& entry,
              const std::string& number) {
  if (!equal_in_constant_time(folded_field(entry.number), number)) return false;
  return equal_in_constant_time(
      keyed_number(key, entry.list_name + " " + entry.address + " " + entry.time), number);
}

// A clock that was set back may leave records that seem a little ahead; one
// further ahead than this was not issued by this directory's clock.
constexpr long long kClockSkew = 24 * 60 * 60;

// When the record was issued. Empty for a time field that is no number.
std::optional<long long> issued_time(const PendingSubscription& entry) {
  long long issued = 0;
  const char* end = entry.time.data() + entry.time.size();
  auto [stop, error] = std::from_chars(entry.time.data(), end, issued);
  if (error != std::errc() || stop != end) return std::nullopt;
  return issued;
}

// Seconds since the record was issued; negative for a record from the future
// (the clock was set back). Empty for a time field that is no number.
std::optional<long long> record_age(const PendingSubscription& entry, std::time_t now) {
  auto issued = issued_time(entry);
  if (!issued) return std::nullopt;
  return static_cast<long long>(now) - *issued;
}

}  // namespace

std::optional<PendingSubscription> parse_confirmation_line(std::string_view line) {
  auto fields = record_fields(line);
  if (!fields) return std::nullopt;
  return fields->copy();
}

void start_confirmation(Directory& dir, TextWriter& reply, std::string_view list_name,
                        std::string_view address, std::time_t now) {
  if (!check_subscriber_address(reply, address)) return;
  const std::string name(list_name);
  auto text = confirmation_text(name, address, now);
  if (!text) return write_access_failed(reply, name);
  const std::string number = hex_number(confirmation_hash(*text));
  if (!record_number(dir, reply, *text, number)) return;
  write_number_reply(reply, name, number);
}

void confirm_subscription(Directory& dir, TextWriter& reply, std::string_view number) {
  if (number.empty()) {
    reply.write("You need to specify a confirmation number.\n");
    return;
  }
  reply.printf("Looking for confirmation number %s\n", std::string(number).c_str());

  // Every line is read: the last one with the number decides.
  std::optional<PendingSubscription> found;
  const bool read = for_each_record(dir, [&](const RecordFields& fields) {
    if (equal_ignoring_case(fields.number, number)) found = fields.copy();
  });
  if (!read || !found) return write_not_found(reply);

  reply.printf("Found subscription for list %s, at address %s.\n", found->list_name.c_str(),
               found->address.c_str());
  update_membership(dir, reply, found->list_name, found->address, Change::kSubscribe);
}

namespace {

// What QUORIMAL.USE says of `number` (as recorded), issued at `issued`;
// false, with the failure reported, when it cannot be told.
bool look_up_use(Directory& dir, const std::string& number, long long issued, bool& used) {
  Error error;
  if (find_number_use(dir, number, issued, used, &error)) return true;
  std::FILE* err = dir.console().err;
  std::fprintf(err, "Warning: could not read %s: %s\n", kUsedNumbersFile,
               std::strerror(error.number));
  // A read that failed on the device says nothing; an unreadable file stops
  // the numbers until it is repaired, as an unusable key does.
  if (error.temporary()) report_failure_to_retry(err, kUsedNumbersFile, error.number);
  return false;
}

}  // namespace

bool secure_record_can_confirm(const ConfirmationKey& key, const PendingSubscription& entry,
                               std::time_t now, std::time_t lifetime) {
  auto age = record_age(entry, now);
  return age && *age <= lifetime && *age >= -kClockSkew &&
         verifies(key, entry, folded_field(entry.number));
}

void start_secure_confirmation(Directory& dir, TextWriter& reply, std::string_view list_name,
                               std::string_view address, std::time_t now) {
  if (!check_subscriber_address(reply, address)) return;
  const std::string name(list_name);
  if (!list_exists(dir, name)) return write_access_failed(reply, name);
  auto text = confirmation_text(name, address, now);
  if (!text) return write_access_failed(reply, name);
  // Without its key no number can be made; a key file that is there but
  // cannot serve has been reported, and is never replaced by a new key.
  auto key = load_confirmation_key(dir, KeyUse::kReadOrCreate);
  if (!key) return reply.write("Could not create confirmation file\n");

  // One number a day for a list and an address: a stranger repeating the
  // request makes the file grow by at most one line a day, and the address
  // is told the same number again rather than a new one each time. A number
  // that has confirmed already would confirm nothing: a new one is issued.
  std::optional<PendingSubscription> earlier;
  const bool read = for_each_record(dir, [&](const RecordFields& fields) {
    if (!equal_ignoring_case(fields.list_name, name) ||
        !equal_ignoring_case(fields.address, address))
      return;
    PendingSubscription entry = fields.copy();
    auto age = record_age(entry, now);
    if (age && *age < kSecureRepeatWindow && *age >= -kClockSkew &&
        verifies(*key, entry, folded_field(entry.number)))
      earlier = std::move(entry);
  });
  if (!read) return reply.write("Could not create confirmation file\n");
  if (earlier) {
    bool used = false;
    const std::string number = folded_field(earlier->number);
    if (!look_up_use(dir, number, *issued_time(*earlier), used))
      return reply.write("Could not create confirmation file\n");
    if (!used) return write_number_reply(reply, name, number);
  }

  // A new number is never one that has confirmed already. The same list,
  // address and second make the same number, so a SUBSCRIBE within the very
  // second of an earlier one that has since confirmed meets it: the new
  // record is then dated a second later. Only the owner of the address can
  // confirm, so only a quick run of subscribe, confirm and leave by the same
  // address can push the date ahead; a minute leaves room for that and stays
  // far inside the day a record may be dated ahead.
  constexpr std::time_t kMostSecondsAhead = 60;
  std::string number;
  for (std::time_t issued = now;; ++issued) {
    if (issued - now > kMostSecondsAhead)
      return reply.write("Could not create confirmation file\n");
    text = confirmation_text(name, address, issued);
    if (!text) return write_access_failed(reply, name);
    number = keyed_number(*key, *text);
    bool used = false;
    if (!look_up_use(dir, number, static_cast<long long>(issued), used))
      return reply.write("Could not create confirmation file\n");
    if (!used) break;
  }
  if (!record_number(dir, reply, *text, number)) return;
  write_number_reply(reply, name, number);
}

void confirm_secure_subscription(Directory& dir, TextWriter& reply, std::string_view number,
                                 std::time_t now, std::time_t lifetime) {
  if (number.empty()) {
    reply.write("You need to specify a confirmation number.\n");
    return;
  }
  reply.printf("Looking for confirmation number %s\n", std::string(number).c_str());

  // Only a number of the length secure mode issues can be one; no key, no
  // valid number: a missing key file voids every number issued under an
  // earlier one.
  const std::string wanted = secure_number(number);
  if (wanted.empty()) return write_not_found(reply);
  auto key = load_confirmation_key(dir, KeyUse::kRead);
  if (!key) return write_not_found(reply);

  // Only records whose number verifies take part, so a line added by hand,
  // one with a CRC number from outside secure mode or an eight-digit number
  // from before numbers grew to sixteen digits, confirms nothing.
  std::optional<PendingSubscription> found;
  const bool read = for_each_record(dir, [&](const RecordFields& fields) {
    PendingSubscription entry = fields.copy();
    if (verifies(*key, entry, wanted)) found = std::move(entry);
  });
  if (!read || !found || !secure_record_can_confirm(*key, *found, now, lifetime))
    return write_not_found(reply);
  const long long issued = *issued_time(*found);
  bool used = false;
  if (!look_up_use(dir, wanted, issued, used) || used) return write_not_found(reply);

  reply.printf("Found subscription for list %s, at address %s.\n", found->list_name.c_str(),
               found->address.c_str());
  if (!update_membership(dir, reply, found->list_name, found->address, Change::kSubscribe)) return;
  // The number has done its work. Recorded only now, so that an update that
  // failed for a passing cause leaves the number for the retry; a retry after
  // a failed record finds the address subscribed and records it then.
  if (Error error; !record_number_use(dir, wanted, issued, now, lifetime, &error)) {
    std::FILE* err = dir.console().err;
    std::fprintf(err, "Warning: could not record the use of a confirmation number in %s: %s\n",
                 kUsedNumbersFile, std::strerror(error.number));
    report_temporary_failure(err, kUsedNumbersFile, error.number);
  }
}

}  // namespace quorimal
