#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "product/build_variant.hpp"

namespace ostrel::build_variant {
namespace {

using ::testing::HasSubstr;

// A small brand, one member per line, so error positions are easy to read.
const std::string kBrand = R"({
 "displayName": "Ostrel",
 "migration": {"format": "f", "extension": "e"},
 "dataHomes": {"prod": ".p", "dev": ".d", "runtime": ".r", "isolatedTest": ".i"},
 "serverHomeOverrideEnv": ["OSTREL_SERVER_HOME"],
 "runtimeHomeOverrideEnv": ["OSTREL_SERVER_HOME"],
 "foreignHomeEnv": ["VELTAN_SERVER_HOME", "VELTAN_HOME"],
 "updater": true,
 "legacyAuthMigration": false,
 "services": {"prod": {"service": "https://s", "llmGateway": "https://g"}},
 "links": {"termsOfService": "https://t/terms/", "privacyPolicy": "https://t/privacy/"}
})";

std::string replaced(std::string text, const std::string &from, const std::string &to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string regex_quote(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

TEST(BrandDefinition, CompiledInTextGivesTheBuildValues) {
  auto parsed = parse_brand(brand_definition_text());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Brand &b = *parsed;
  EXPECT_EQ(b.display_name, "Ostrel");
  EXPECT_EQ(b.migration.format, "ostrel-migration");
  EXPECT_EQ(b.migration.extension, "ostrel-migration");
  EXPECT_EQ(b.data_homes.prod, ".ostrel-server");
  EXPECT_EQ(b.data_homes.dev, std::optional<std::string>(".ostrel-server-test"));
  EXPECT_EQ(b.data_homes.runtime, ".ostrel-server");
  EXPECT_EQ(b.data_homes.isolated_test, ".ostrel-desktop-test");
  EXPECT_EQ(b.server_home_override_env, std::vector<std::string>{"OSTREL_SERVER_HOME"});
  EXPECT_EQ(b.runtime_home_override_env, std::vector<std::string>{"OSTREL_SERVER_HOME"});
  EXPECT_EQ(b.foreign_home_env, (std::vector<std::string>{"VELTAN_SERVER_HOME", "VELTAN_HOME"}));
  EXPECT_TRUE(b.updater);
  EXPECT_FALSE(b.legacy_auth_migration);
  ASSERT_EQ(b.services.size(), 2u);
  const auto &prod = b.services.at("prod");
  const auto &dev = b.services.at("dev");
  EXPECT_THAT(prod.service, ::testing::StartsWith("https://"));
  EXPECT_THAT(prod.llm_gateway, ::testing::StartsWith("https://"));
  EXPECT_FALSE(prod.mcp.has_value());
  ASSERT_TRUE(dev.mcp.has_value());
  EXPECT_THAT(*dev.mcp, ::testing::EndsWith("/mcp"));
  EXPECT_THAT(b.links.terms_of_service, ::testing::EndsWith("/terms/"));
  EXPECT_THAT(b.links.privacy_policy, ::testing::EndsWith("/privacy/"));
}

// One line of compact JSON with every object's keys in ascending order, and
// the skipped keys the other consumers of the text expect.
TEST(BrandDefinition, CompiledInTextIsCompactAndSorted) {
  std::string_view text = brand_definition_text();
  EXPECT_EQ(text.find('\n'), std::string_view::npos);
  auto doc = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(doc.dump(), text);  // compact, and the parser keeps the text's order
  std::vector<const nlohmann::ordered_json *> pending{&doc};
  while (!pending.empty()) {
    const auto *value = pending.back();
    pending.pop_back();
    std::string previous;
    for (auto it = value->begin(); it != value->end(); ++it) {
      if (value->is_object()) {
        EXPECT_LT(previous, it.key());
        previous = it.key();
      }
      if (it->is_structured()) pending.push_back(&*it);
    }
  }
  for (const char *key :
       {"apps", "artifactMarkers", "assetNamePrefixes", "cliCommand", "copyright", "iconDir",
        "platformCode", "platforms", "presentations", "updaterPublicKey"})
    EXPECT_TRUE(doc.contains(key)) << key;
  EXPECT_EQ(doc["updaterPublicKey"].get<std::string>().size(), 152u);
  EXPECT_EQ(doc["apps"]["standard"]["productName"], "Ostrel");
  EXPECT_EQ(doc["apps"]["isolatedTest"]["identifier"].get<std::string>(),
            doc["apps"]["standard"]["identifier"].get<std::string>() + ".isolated-test");
  EXPECT_TRUE(doc["links"]["pricing"].is_null());
  EXPECT_EQ(doc["migration"]["mediaType"], "application/vnd.ostrel.migration");
}

TEST(BrandDefinition, AccessorParsesOnceForEveryThread) {
  std::vector<const Brand *> seen(8);
  std::vector<std::thread> threads;
  for (auto &slot : seen) threads.emplace_back([&slot] { slot = &brand(); });
  for (auto &t : threads) t.join();
  for (const auto *b : seen) EXPECT_EQ(b, seen.front());
  EXPECT_EQ(&brand(), seen.front());
  EXPECT_EQ(brand().display_name, "Ostrel");
}

TEST(BrandDefinition, AcceptsTheAllowedVariants) {
  struct Case {
    const char *name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"as given", kBrand},
      {"extra top-level key", replaced(kBrand, "{\n", R"({"zz": {"a": [1, 2.5, null]}, )")},
      {"extra key in links", replaced(kBrand, R"("links": {)", R"("links": {"pricing": null, )")},
      {"extra key in migration",
       replaced(kBrand, R"("migration": {)", R"("migration": {"mediaType": "x", )")},
      {"extra key in services entry",
       replaced(kBrand, R"({"service": "https://s")",
                R"({"memory": "https://m", "service": "https://s")")},
      {"dev absent", replaced(kBrand, R"("dev": ".d", )", "")},
      {"dev null", replaced(kBrand, R"("dev": ".d")", R"("dev": null)")},
      {"mcp null", replaced(kBrand, R"("llmGateway": "https://g")",
                            R"("llmGateway": "https://g", "mcp": null)")},
      {"empty override lists",
       replaced(replaced(kBrand, R"("serverHomeOverrideEnv": ["OSTREL_SERVER_HOME"])",
                         R"("serverHomeOverrideEnv": [])"),
                R"("runtimeHomeOverrideEnv": ["OSTREL_SERVER_HOME"])",
                R"("runtimeHomeOverrideEnv": [])")},
      {"services without prod",
       replaced(kBrand, R"("services": {"prod")", R"("services": {"dev")")},
      {"trailing whitespace", kBrand + " \t\r\n"},
  };
  for (const auto &c : cases) {
    auto parsed = parse_brand(c.text);
    EXPECT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
  }
}

TEST(BrandDefinition, TakesValuesAsTheyStand) {
  auto text =
      replaced(replaced(kBrand, R"("prod": ".p")", R"("prod": " /abs/ ")"),
               R"("llmGateway": "https://g")", R"("llmGateway": "not a url", "mcp": "m\"q")");
  auto parsed = parse_brand(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->data_homes.prod, " /abs/ ");
  EXPECT_EQ(parsed->services.at("prod").llm_gateway, "not a url");
  EXPECT_EQ(parsed->services.at("prod").mcp, std::optional<std::string>("m\"q"));
  EXPECT_FALSE(parse_brand(replaced(kBrand, R"("dev": ".d")", R"("dev": "")"))
                   .value()
                   .data_homes.dev->size());
}

TEST(BrandDefinition, RejectsWithTheProblemAndItsPosition) {
  struct Case {
    const char *name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"flag as string", replaced(kBrand, R"("updater": true)", R"("updater": "true")"),
       R"(invalid type: string "true", expected a boolean at line 8 column 18)"},
      {"flag as number",
       replaced(kBrand, R"("legacyAuthMigration": false)", R"("legacyAuthMigration": 0)"),
       "invalid type: integer `0`, expected a boolean at line 9 column 25"},
      {"isolatedTest missing", replaced(kBrand, R"(, "isolatedTest": ".i")", ""),
       "missing field `isolatedTest` at line 4 column 58"},
      {"key twice in dataHomes", replaced(kBrand, R"("dev": ".d")", R"("prod": ".d")"),
       "duplicate field `prod` at line 4 column 35"},
      {"key twice at the top",
       replaced(kBrand, R"( "updater": true,)", R"( "updater": true, "updater": true,)"),
       "duplicate field `updater` at line 8 column 27"},
      {"key twice in a services entry",
       replaced(kBrand, R"("llmGateway": "https://g")",
                R"("llmGateway": "https://g", "service": "x")"),
       "duplicate field `service` at line 10 column 83"},
      {"environment twice",
       replaced(kBrand, R"("services": {)",
                R"("services": {"prod": {"service": "a", "llmGateway": "b"}, )"),
       "duplicate field `prod` at line 10 column 65"},
      {"text after the object", kBrand + " x", "trailing characters at line 12 column 3"},
      {"second object after the first", kBrand + "{}", "trailing characters at line 12 column 2"},
      {"key case differs", replaced(kBrand, R"("displayName")", R"("DisplayName")"),
       "missing field `displayName` at line 12 column 1"},
      {"list of non-strings",
       replaced(kBrand, R"(["VELTAN_SERVER_HOME", "VELTAN_HOME"])", R"(["VELTAN_SERVER_HOME", 7])"),
       "invalid type: integer `7`, expected a string at line 7 column 43"},
      {"list as string", replaced(kBrand, R"(["OSTREL_SERVER_HOME"],)", R"("OSTREL_SERVER_HOME",)"),
       R"(invalid type: string "OSTREL_SERVER_HOME", expected a sequence at line 5 column 46)"},
      {"mcp as number",
       replaced(kBrand, R"("llmGateway": "https://g")", R"("llmGateway": "https://g", "mcp": 1.5)"),
       "invalid type: floating point `1.5`, expected a string at line 10 column 84"},
      {"required text null",
       replaced(kBrand, R"("displayName": "Ostrel")", R"("displayName": null)"),
       "invalid type: null, expected a string at line 2 column 20"},
      {"services entry missing llmGateway", replaced(kBrand, R"(, "llmGateway": "https://g")", ""),
       "missing field `llmGateway` at line 10 column 46"},
      {"record as positional list",
       replaced(kBrand, R"({"format": "f", "extension": "e"})", R"(["f", "e"])"),
       "invalid type: sequence, expected struct MigrationFormat at line 3 column 15"},
      {"not an object", "[]", "invalid type: sequence, expected struct Brand at line 1 column 1"},
  };
  for (const auto &c : cases) {
    auto parsed = parse_brand(c.text);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name;
  }
}

TEST(BrandDefinition, RejectsMalformedJsonAnywhere) {
  struct Case {
    const char *name;
    std::string text;
    std::string position;
  };
  std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::vector<Case> cases = {
      {"empty", "", "at line 1 column 0"},
      {"missing comma", replaced(kBrand, R"("Ostrel",)", R"("Ostrel")"), "at line 3 column 12"},
      {"bad value in a skipped key", replaced(kBrand, "{\n", R"({"zz": tru, )"),
       "at line 1 column 11"},
      {"truncated", kBrand.substr(0, 40), "at line 3 column 12"},
      {"deep skipped value", replaced(kBrand, "{\n", "{\"zz\": " + deep + ", "),
       "at line 1 column 135"},
  };
  for (const auto &c : cases) {
    auto parsed = parse_brand(c.text);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_THAT(parsed.error(), ::testing::EndsWith(c.position)) << c.name;
  }
  EXPECT_THAT(parse_brand(deep).error(), HasSubstr("recursion limit exceeded"));
}

TEST(BrandDefinitionDeathTest, InvalidTextStopsTheProgram) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {replaced(kBrand, R"("updater": true)", R"("updater": "true")"),
       R"(invalid type: string "true", expected a boolean at line 8 column 18)"},
      {replaced(kBrand, R"(, "isolatedTest": ".i")", ""),
       "missing field `isolatedTest` at line 4 column 58"},
      {kBrand + "x", "trailing characters at line 12 column 2"},
  };
  for (const auto &c : cases) {
    EXPECT_EXIT(
        parse_brand_or_stop(c.text), ::testing::ExitedWithCode(101),
        "^" + regex_quote("the selected brand definition must be valid: " + c.message) + "\n$");
  }
}

}  // namespace
}  // namespace ostrel::build_variant
