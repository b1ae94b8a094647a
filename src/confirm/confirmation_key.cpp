#include "confirm/confirmation_key.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "confirm/sha256.h"
#include "platform/file_name.h"
#include "platform/secret_file.h"
#include "reply/failure_notice.h"

namespace quorimal {

namespace {

const char* key_problem(int error) {
  switch (error) {
    case ELOOP:
      return "a symbolic link";
    case EISDIR:
    case EINVAL:
      return "not a regular file";
    case EMSGSIZE:
      return "not 32 bytes long";
    default:
      return std::strerror(error);
  }
}

void report_unusable(const std::string& name, int error) {
  std::fprintf(stderr,
               "Confirmation key file %s unusable: %s. No confirmation numbers are issued or "
               "accepted.\n",
               name.c_str(), key_problem(error));
}

void report_not_created(int error) {
  std::fprintf(stderr, "Could not create confirmation key file %s: %s.\n", kConfirmationKeyFile,
               std::strerror(error));
  report_temporary_failure(kConfirmationKeyFile, error);
}

// Reads exactly the key's size from `name`; any other size is refused, so a
// truncated or padded file never yields a weaker or different key.
std::optional<ConfirmationKey> read_key(const std::string& name) {
  ConfirmationKey key;
  if (int error = read_exact_file(name, key.mutable_bytes()); error != 0) {
    report_unusable(name, error);
    return std::nullopt;
  }
  return key;
}

// Makes the key file so that it either holds a whole key or does not exist.
// A run that found no key cannot overwrite one another run made meanwhile:
// it reads that one instead.
std::optional<ConfirmationKey> create_key(const std::string& name) {
  ConfirmationKey key;
  int error = random_bytes(key.mutable_bytes());
  if (error == 0) error = create_file_once(name, kConfirmationKeyWorkFile, key.bytes());
  if (error == EEXIST) return read_key(name);
  if (error != 0) {
    report_not_created(error);
    return std::nullopt;
  }
  return key;
}

}  // namespace

ConfirmationKey::~ConfirmationKey() { wipe_secret(bytes_); }

std::optional<ConfirmationKey> load_confirmation_key(KeyUse use) {
  auto name = resolve_file_name(kConfirmationKeyFile);
  if (!name) return std::nullopt;
  if (name->exists) return read_key(name->name);
  if (use == KeyUse::kRead) return std::nullopt;
  return create_key(name->name);
}

}  // namespace quorimal
