#pragma once
// The brand definition: everything that tells this branded build apart from
// another, compiled in as one JSON text and parsed once on first use.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "product/service_endpoints.hpp"
#include "support/result.hpp"

namespace ostrel::build_variant {

struct MigrationFormat {
  std::string format;
  std::string extension;
};

// Directory names that the home resolvers join to the user's home directory.
struct DataHomes {
  std::string prod;
  std::optional<std::string> dev;
  std::string runtime;
  std::string isolated_test;
};

struct BrandLinks {
  std::string terms_of_service;
  std::string privacy_policy;
};

struct Brand {
  std::string display_name;
  MigrationFormat migration;
  DataHomes data_homes;
  std::vector<std::string> server_home_override_env;
  std::vector<std::string> runtime_home_override_env;
  std::vector<std::string> foreign_home_env;
  bool updater = false;
  bool legacy_auth_migration = false;
  std::map<std::string, service_environment::ServiceEndpoints> services;
  BrandLinks links;
};

// The compiled-in brand definition text, byte for byte.
std::string_view brand_definition_text();

// Strict reading: every named key required (except `dev` and `mcp`), no key
// twice within a record, exact JSON types, nothing after the object. Errors
// name the problem and its line and column.
Result<Brand> parse_brand(std::string_view text);

// parse_brand, stopping the program when the text is invalid.
Brand parse_brand_or_stop(std::string_view text);

// The process-wide brand, parsed on the first call (from any thread; the
// others wait). An invalid text stops the program.
const Brand &brand();

}  // namespace ostrel::build_variant
