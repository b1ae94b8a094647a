/*
 * Runs GMime's global set-up once, even when several threads ask together.
 */
#include "gateway/gmime_support.h"

#include <gmime/gmime.h>

#include <mutex>

namespace quorimal::gateway {

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace quorimal::gateway
