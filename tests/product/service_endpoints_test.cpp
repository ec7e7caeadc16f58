#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "product/build_variant.hpp"
#include "product/server_sync_commands.hpp"
#include "product/service_environment.hpp"

namespace ostrel::service_environment {
namespace {

build_variant::Brand brand_with(std::map<std::string, ServiceEndpoints> services) {
  build_variant::Brand brand;
  brand.display_name = "Ostrel";
  brand.services = std::move(services);
  return brand;
}

TEST(ServiceEndpoints, BuildTakesTheProdEntryOfTheCompiledInBrand) {
  const auto &prod = build_variant::brand().services.at("prod");
  EXPECT_EQ(&endpoints(), &prod);
  EXPECT_EQ(&endpoints(), &endpoints());
  auto copy = veltan_server::effective_endpoints();
  EXPECT_EQ(copy, prod);
  EXPECT_NE(&copy, &prod);
  // The build's prod set has no MCP endpoint: the member is written as null.
  EXPECT_EQ(veltan_server::veltan_server_service_endpoints().dump(),
            R"({"service":")" + prod.service + R"(","llmGateway":")" + prod.llm_gateway +
                R"(","mcp":null})");
}

TEST(ServiceEndpoints, JsonFormHasThreeMembersInOrder) {
  struct Case {
    ServiceEndpoints endpoints;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{"https://s.example", "https://g.example", std::nullopt},
       R"({"service":"https://s.example","llmGateway":"https://g.example","mcp":null})"},
      {{"https://s.example", "https://g.example", "https://m.example/mcp"},
       R"({"service":"https://s.example","llmGateway":"https://g.example","mcp":"https://m.example/mcp"})"},
      {{"a\"b\\c", "tab\there", ""}, R"({"service":"a\"b\\c","llmGateway":"tab\there","mcp":""})"},
  };
  for (const auto &c : cases) EXPECT_EQ(to_json(c.endpoints).dump(), c.json);
}

TEST(ServiceEndpoints, ProdEntryWithMcpIsCopied) {
  auto brand = brand_with({{"prod", {"https://s", "https://g", "https://m/mcp"}},
                           {"dev", {"https://ds", "https://dg", std::nullopt}}});
  EXPECT_EQ(endpoints(brand).service, "https://s");
  EXPECT_EQ(veltan_server::effective_endpoints(brand).mcp,
            std::optional<std::string>("https://m/mcp"));
}

TEST(ServiceEndpointsDeathTest, NoProdEntryStopsAtFirstUse) {
  const char *message = "^the build brand must define services for the build environment\n$";
  auto dev_only = brand_with({{"dev", {"https://ds", "https://dg", std::nullopt}}});
  EXPECT_EXIT(endpoints(dev_only), ::testing::ExitedWithCode(101), message);
  auto other_case = brand_with({{"Prod", {"https://s", "https://g", std::nullopt}}});
  EXPECT_EXIT(veltan_server::effective_endpoints(other_case), ::testing::ExitedWithCode(101),
              message);
}

}  // namespace
}  // namespace ostrel::service_environment
