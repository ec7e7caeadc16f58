// The brand definition and the generated configuration are written apart but
// must agree where both name the same thing.
#include <gtest/gtest.h>

#include "app/config/app_config.hpp"
#include "product/build_variant.hpp"
#include "support/json/json.hpp"

namespace ostrel {
namespace {

TEST(BrandConfigConsistency, SameUpdaterKeyAndIdentifier) {
  auto doc = support::json::parse(build_variant::brand_definition_text());
  ASSERT_TRUE(doc.ok()) << doc.error();
  auto generated = app_config::build();
  EXPECT_EQ(app_config::updater_public_key(generated.config), (*doc)["updaterPublicKey"].get<std::string>());
  EXPECT_EQ(generated.config.identity.identifier, (*doc)["apps"]["standard"]["identifier"].get<std::string>());
}

}  // namespace
}  // namespace ostrel
