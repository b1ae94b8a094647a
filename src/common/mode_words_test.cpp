#include "common/mode_words.h"

#include <gtest/gtest.h>

namespace quorimal {
namespace {

// The words quorimal knows, in any case; everything else is a word it would
// warn about and run without, and that the gateway refuses.
TEST(ModeWords, KnowsWhatQuorimalKnows) {
  const struct {
    const char* mode;
    bool confirm, secure;
    std::optional<std::time_t> lifetime;
    std::vector<std::string> unknown;
  } cases[] = {
      {"", false, false, std::nullopt, {}},
      {"confirm", true, false, std::nullopt, {}},
      {" Secure\tEXPIRE=3 \r\n", true, true, 3 * 86400, {}},
      {"expire=3650", false, false, 3650 * 86400, {}},
      {"SECUER", false, false, std::nullopt, {"SECUER"}},
      {"SECURE EXPIRE=0 EXPIRE=3651 EXPIRE=x EXPIRE= CONFIRMED",
       true,
       true,
       std::nullopt,
       {"EXPIRE=0", "EXPIRE=3651", "EXPIRE=x", "EXPIRE=", "CONFIRMED"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const ModeWords words = read_mode_words(c.mode);
    EXPECT_EQ(words.confirm, c.confirm);
    EXPECT_EQ(words.secure, c.secure);
    EXPECT_EQ(words.lifetime, c.lifetime);
    EXPECT_EQ(words.unknown, c.unknown);
  }
}

}  // namespace
}  // namespace quorimal
