/*
 * Scans the environment once, holding back a case-blind match until no exact one has turned up.
 */
#include "platform/environment.h"

#include <cstring>

#include "common/ascii.h"

extern char** environ;

namespace quorimal {

const char* find_environment(std::string_view name) {
  const char* blind = nullptr;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr) continue;
    std::string_view key(*e, static_cast<std::size_t>(eq - *e));
    // Points into the environment's own string, which a later setenv or unsetenv may invalidate.
    if (key == name) return eq + 1;
    if (blind == nullptr && equal_ignoring_case(key, name)) blind = eq + 1;
  }
  return blind;
}

}  // namespace quorimal
