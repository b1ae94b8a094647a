// find_environment: variable names matched without regard to letter case.
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quorimal {
namespace {

// Each test uses names of its own and removes them again.
TEST(FindEnvironment, NameInAnyCaseIsFound) {
  EXPECT_EQ(find_environment("QTEST_ONE"), nullptr);
  ::setenv("qtest_one", "lower", 1);
  ASSERT_NE(find_environment("QTEST_ONE"), nullptr);
  EXPECT_STREQ(find_environment("QTEST_ONE"), "lower");
  EXPECT_STREQ(find_environment("QtEsT_OnE"), "lower");
  EXPECT_EQ(find_environment("QTEST_ON"), nullptr) << "the whole name must match";
  EXPECT_EQ(find_environment("QTEST_ONE_"), nullptr);
  ::unsetenv("qtest_one");
}

TEST(FindEnvironment, ExactNameWinsOverOtherCase) {
  ::setenv("qtest_two", "lower", 1);
  ::setenv("QTEST_TWO", "exact", 1);
  EXPECT_STREQ(find_environment("QTEST_TWO"), "exact");
  EXPECT_STREQ(find_environment("qtest_two"), "lower");
  ::unsetenv("qtest_two");
  ::unsetenv("QTEST_TWO");
}

TEST(FindEnvironment, EmptyValueIsAValue) {
  ::setenv("QTEST_THREE", "", 1);
  ASSERT_NE(find_environment("qtest_three"), nullptr);
  EXPECT_STREQ(find_environment("qtest_three"), "");
  ::unsetenv("QTEST_THREE");
}

}  // namespace
}  // namespace quorimal
