/*
 * Looks users up in the system's user database, by id or by login name, and switches the process
 * over to one of them. Both lookups run through the same retry loop, and an id the database lacks
 * still yields a User, with known false. That flag later decides how become sets the groups and
 * whether operator_name may return a name.
 */
#include "admin/acting_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace quorimal::admin {

namespace {

std::optional<User> from_passwd(const struct passwd* entry) {
  if (entry == nullptr) return std::nullopt;
  // The entry's strings lie in the buffer of look_up, so the name is copied here before that
  // buffer goes.
  return User{entry->pw_uid, entry->pw_gid, entry->pw_name, true};
}

// getpwuid_r and getpwnam_r with a buffer that grows as they ask.
template <typename Lookup>
std::optional<User> look_up(Lookup lookup) {
  std::vector<char> buffer(4096);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles from 4096 bytes to at most 1 MiB. An entry that still does not fit counts
    // as no user, as does any other error.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return error == 0 ? from_passwd(found) : std::nullopt;
  }
}

}  // namespace

User user_by_id(uid_t uid, gid_t fallback_gid) {
  auto user =
      look_up([uid](struct passwd* entry, char* buffer, std::size_t size, struct passwd** found) {
        return ::getpwuid_r(uid, entry, buffer, size, found);
      });
  if (user) return *user;
  return User{uid, fallback_gid, "uid " + std::to_string(uid), false};
}

std::optional<User> user_by_name(const std::string& name) {
  auto user =
      look_up([&name](struct passwd* entry, char* buffer, std::size_t size, struct passwd** found) {
        return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
      });
  if (user) return user;
  uid_t uid = 0;
  const char* end = name.data() + name.size();
  auto [stop, error] = std::from_chars(name.data(), end, uid);
  // The number must fill the whole name and fit uid_t: "12x" stops at the x and gives no user.
  if (name.empty() || error != std::errc() || stop != end) return std::nullopt;
  return user_by_id(uid, static_cast<gid_t>(uid));
}

std::string operator_name() {
  const User user = user_by_id(::getuid(), ::getgid());
  std::string name = user.known ? user.name : std::to_string(user.uid);
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return std::to_string(user.uid);
  }
  return name;
}

std::optional<std::string> become(const User& user) {
  const int groups =
      user.known ? ::initgroups(user.name.c_str(), user.gid) : ::setgroups(1, &user.gid);
  if (groups != 0)
    return std::string("cannot take the groups of ") + user.name + ": " + std::strerror(errno);
  // The user id changes last, because a process that has given up root may no longer set its
  // groups.
  if (::setgid(user.gid) != 0)
    return "cannot become group " + std::to_string(user.gid) + ": " + std::strerror(errno);
  if (::setuid(user.uid) != 0) return "cannot become " + user.name + ": " + std::strerror(errno);
  // Once given up, root must not be regained.
  if (user.uid != 0 && ::setuid(0) == 0) return "could not give up root";
  return std::nullopt;
}

}  // namespace quorimal::admin
