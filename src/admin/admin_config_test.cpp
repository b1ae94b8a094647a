#include "admin/admin_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch_dir.h"

namespace quorimal::admin {
namespace {

// The gateway stops at the first mistake; the operator is told all of them,
// each with its line, and the good lines still count.
TEST(AdminConfig, NamesEveryMistakeWithItsLine) {
  quorimal_test::ScratchDir dir;
  dir.write("gateway.conf",
            "# settings\n"
            "mdoe = SECURE\n"
            "log = /var/log/q.log\n"
            "lock_wait = forever\n"
            "mode = SECUER confirm\n");
  const AdminConfig config = load_admin_config(dir.file("gateway.conf"), "", "/var/lib/q");
  const std::string file = dir.file("gateway.conf");
  EXPECT_TRUE(config.file_read);
  EXPECT_EQ(config.settings.log_path, "/var/log/q.log");
  ASSERT_EQ(config.errors.size(), 3u);
  EXPECT_EQ(config.errors[0], file + ": line 2: unknown setting \"mdoe\"");
  EXPECT_EQ(config.errors[1].rfind(file + ": line 4: lock_wait must be a number", 0), 0u);
  EXPECT_EQ(
      config.errors[2].rfind(file + ": line 5: mode word \"SECUER\" is not one quorimal knows", 0),
      0u);

  // A missing default file is no mistake; a missing named one is.
  EXPECT_TRUE(load_admin_config("", dir.file("none"), "/var/lib/q").errors.empty());
  EXPECT_EQ(load_admin_config(dir.file("none"), "", "/var/lib/q").errors.size(), 1u);
}

}  // namespace
}  // namespace quorimal::admin
