#include "confirm/confirmation_key.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "confirm/keyed_hash.h"
#include "platform/file_update.h"
#include "platform/secret_file.h"
#include "reply/failure_notice.h"

namespace quorimal {

namespace {

std::string key_problem(const SecretFileRead& read) {
  switch (read.fault) {
    case SecretFault::kNone:
      break;
    case SecretFault::kOpen:
      switch (read.error) {
        case ELOOP:
          return "a symbolic link";
        case EISDIR:
        case EINVAL:
          return "not a regular file";
        case EMLINK:
          return "a file with more than one link";
        default:
          return std::strerror(read.error);
      }
    case SecretFault::kRead:
      return std::strerror(read.error);
    case SecretFault::kWrongSize:
      return "not 32 bytes long";
    case SecretFault::kShared:
      return "readable or writable by group or others";
    case SecretFault::kForeignOwner:
      return "owned by another user";
  }
  return "unknown";
}

void report_unusable(Directory& dir, const std::string& name, const std::string& problem) {
  std::fprintf(dir.console().err,
               "Confirmation key file %s unusable: %s. No confirmation numbers are issued or "
               "accepted.\n",
               name.c_str(), problem.c_str());
}

void report_not_created(Directory& dir, int error) {
  std::fprintf(dir.console().err, "Could not create confirmation key file %s: %s.\n",
               kConfirmationKeyFile, std::strerror(error));
  report_temporary_failure(dir.console().err, kConfirmationKeyFile, error);
}

// A run that died between linking a new key to its name and removing the
// work file left the key with a second link, which no read accepts. The
// work file is this program's own, and runs take turns: it can go.
bool removed_stale_work_file(Directory& dir) {
  auto work = dir.resolve(kConfirmationKeyWorkFile);
  return work && work->exists && remove_file(dir, work->name) == 0;
}

// Reads exactly the key's size from `name`; any other size is refused, so a
// truncated or padded file never yields a weaker or different key. A key
// file others may read, or that another user could have put there, is no
// secret; one of zeros is no key.
std::optional<ConfirmationKey> read_key(Directory& dir, const std::string& name) {
  ConfirmationKey key;
  SecretFileRead read = read_private_file(dir, name, key.mutable_bytes());
  if (read.fault == SecretFault::kOpen && read.error == EMLINK && removed_stale_work_file(dir))
    read = read_private_file(dir, name, key.mutable_bytes());
  if (read.fault != SecretFault::kNone) {
    report_unusable(dir, name, key_problem(read));
    // A read that failed on a device error is no verdict on the key.
    if (read.fault == SecretFault::kRead)
      report_failure_to_retry(dir.console().err, kConfirmationKeyFile, read.error);
    return std::nullopt;
  }
  if (all_zero(key.bytes())) {
    report_unusable(dir, name, "all zero bytes");
    return std::nullopt;
  }
  return key;
}

// Makes the key file so that it either holds a whole key or does not exist.
// A run that found no key cannot overwrite one another run made meanwhile:
// it reads that one instead.
std::optional<ConfirmationKey> create_key(Directory& dir, const std::string& name) {
  ConfirmationKey key;
  int error = random_bytes(key.mutable_bytes());
  if (error == 0) error = create_file_once(dir, name, kConfirmationKeyWorkFile, key.bytes());
  if (error == EEXIST) return read_key(dir, name);
  if (error != 0) {
    report_not_created(dir, error);
    return std::nullopt;
  }
  return key;
}

}  // namespace

ConfirmationKey::~ConfirmationKey() { wipe_secret(bytes_); }

ConfirmationKey::ConfirmationKey(ConfirmationKey&& other) noexcept : bytes_(other.bytes_) {
  wipe_secret(other.bytes_);
}

ConfirmationKey& ConfirmationKey::operator=(ConfirmationKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    wipe_secret(other.bytes_);
  }
  return *this;
}

std::optional<ConfirmationKey> load_confirmation_key(Directory& dir, KeyUse use) {
  auto name = dir.resolve(kConfirmationKeyFile);
  if (!name) return std::nullopt;
  if (name->exists) return read_key(dir, name->name);
  if (use == KeyUse::kRead) return std::nullopt;
  return create_key(dir, name->name);
}

}  // namespace quorimal
