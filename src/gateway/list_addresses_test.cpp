/*
 * Checks how list and bounce addresses come out of the settings, and which forms and list names
 * are refused. Each case fills a fresh GatewayConfig, so no setting carries over to the next.
 */
#include "gateway/list_addresses.h"

#include <gtest/gtest.h>

namespace quorimal::gateway {
namespace {

TEST(ListAddresses, FromTheFormsOrTheDomainOfTheRequestAddress) {
  // A list form alone is not enough: without a bounce form or a request address there is no bounce
  // address, and then neither address is given.
  const struct {
    const char* from;
    const char* list_form;
    const char* bounce_form;
    const char* list;  // nullptr: none
    const char* bounces;
  } cases[] = {
      {"lists-request@example.org", "", "", "fans@example.org", "fans-bounces@example.org"},
      {"lists-request@example.org", "{list}@lists.example.org", "owner-{list}@example.org",
       "fans@lists.example.org", "owner-fans@example.org"},
      {"", "{list}@example.org", "{list}-bounces@example.org", "fans@example.org",
       "fans-bounces@example.org"},
      {"", "{list}@example.org", "", nullptr, nullptr},
      {"", "", "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    GatewayConfig config;
    config.reply_from = c.from;
    config.list_address = c.list_form;
    config.bounce_address = c.bounce_form;
    // The name is in upper case so that the expected addresses also prove the folding to lower
    // case.
    const std::optional<ListAddresses> addresses = list_addresses(config, "FANS");
    if (c.list == nullptr) {
      EXPECT_FALSE(addresses) << c.list_form;
      continue;
    }
    ASSERT_TRUE(addresses) << c.list_form;
    EXPECT_EQ(addresses->list, c.list);
    EXPECT_EQ(addresses->bounces, c.bounces);
  }
  GatewayConfig config;
  config.reply_from = "lists-request@example.org";
  EXPECT_EQ(bounce_address(config, "FANS"), "fans-bounces@example.org");
  EXPECT_FALSE(bounce_address(GatewayConfig{}, "FANS"));
  EXPECT_FALSE(list_addresses(config, "../FANS"));
  EXPECT_FALSE(list_addresses(config, ""));

  for (const char* form : {"{list}@example.org", "x.{list}+y@example.org"})
    EXPECT_TRUE(is_address_form(form)) << form;
  // Refused in turn for no placeholder, two of them, one in the domain, a blank in the local part,
  // and an empty domain.
  for (const char* form : {"fans@example.org", "{list}{list}@example.org", "a@{list}.org",
                           "{list} x@example.org", "{list}@"})
    EXPECT_FALSE(is_address_form(form)) << form;
}

}  // namespace
}  // namespace quorimal::gateway
