/*
 * Turns the brand text into a Brand with one reader function per JSON record. read_brand drives
 * the nested readers, and the first error in any of them leaves through OSTREL_TRY, so a
 * half-filled Brand is never returned. parse_brand hands that error to its caller,
 * parse_brand_or_stop ends the program on it, and brand() keeps the one parsed result for the
 * whole process.
 */
#include "product/build_variant.hpp"

#include "support/fatal.hpp"
#include "support/json/json.hpp"

namespace ostrel::build_variant {
namespace {

namespace json = support::json;
using json::Value;
using service_environment::ServiceEndpoints;

// The brand's records are JSON objects; the array form some records of the
// host accept is not part of this text.
Result<json::Record> object_record(const Value &v, std::string_view name, std::size_t fields) {
  // The type is checked before the Record is built, so an array or a string is reported as a wrong
  // type under the record's name.
  if (!v.is_object()) return json::invalid_type(v, "struct " + std::string(name));
  return json::Record(v, name, fields);
}

Result<MigrationFormat> read_migration(const Value &v) {
  // The count passed here equals the number of keys the reader asks for, optional ones included: 2
  // here, 10 in read_brand. Keep the two in step when adding a field.
  auto r = OSTREL_TRY(object_record(v, "MigrationFormat", 2));
  MigrationFormat out;
  out.format = OSTREL_TRY(r.required<std::string>("format"));
  out.extension = OSTREL_TRY(r.required<std::string>("extension"));
  OSTREL_TRY(r.finish());
  return out;
}

Result<DataHomes> read_data_homes(const Value &v) {
  auto r = OSTREL_TRY(object_record(v, "DataHomes", 4));
  DataHomes out;
  out.prod = OSTREL_TRY(r.required<std::string>("prod"));
  // A missing dev leaves the field without a value, which differs from an empty directory name.
  out.dev = OSTREL_TRY(r.optional<std::string>("dev"));
  out.runtime = OSTREL_TRY(r.required<std::string>("runtime"));
  out.isolated_test = OSTREL_TRY(r.required<std::string>("isolatedTest"));
  OSTREL_TRY(r.finish());
  return out;
}

Result<BrandLinks> read_links(const Value &v) {
  auto r = OSTREL_TRY(object_record(v, "BrandLinks", 2));
  BrandLinks out;
  out.terms_of_service = OSTREL_TRY(r.required<std::string>("termsOfService"));
  out.privacy_policy = OSTREL_TRY(r.required<std::string>("privacyPolicy"));
  OSTREL_TRY(r.finish());
  return out;
}

Result<ServiceEndpoints> read_endpoints(const Value &v) {
  auto r = OSTREL_TRY(object_record(v, "ServiceEndpoints", 3));
  ServiceEndpoints out;
  out.service = OSTREL_TRY(r.required<std::string>("service"));
  out.llm_gateway = OSTREL_TRY(r.required<std::string>("llmGateway"));
  out.mcp = OSTREL_TRY(r.optional<std::string>("mcp"));
  OSTREL_TRY(r.finish());
  return out;
}

// Build environment name to its endpoints (the strict parse has already
// refused a name given twice).
Result<std::map<std::string, ServiceEndpoints>> read_services(const Value &v) {
  // The keys are free names rather than a fixed set, so this walks the object itself instead of
  // using a Record. One bad entry fails the whole map, even an entry for an environment this build
  // does not use.
  if (!v.is_object()) return json::invalid_type(v, "a map");
  std::map<std::string, ServiceEndpoints> out;
  for (const auto &[name, endpoints] : v.items())
    out.emplace(name, OSTREL_TRY(read_endpoints(endpoints)));
  return out;
}

Result<Brand> read_brand(const Value &v) {
  auto r = OSTREL_TRY(object_record(v, "Brand", 10));
  Brand out;
  out.display_name = OSTREL_TRY(r.required<std::string>("displayName"));
  // For a nested record the reader function is passed along and gets the value of that key.
  out.migration = OSTREL_TRY(r.required("migration", read_migration));
  out.data_homes = OSTREL_TRY(r.required("dataHomes", read_data_homes));
  out.server_home_override_env =
      OSTREL_TRY(r.required<std::vector<std::string>>("serverHomeOverrideEnv"));
  out.runtime_home_override_env =
      OSTREL_TRY(r.required<std::vector<std::string>>("runtimeHomeOverrideEnv"));
  out.foreign_home_env = OSTREL_TRY(r.required<std::vector<std::string>>("foreignHomeEnv"));
  out.updater = OSTREL_TRY(r.required<bool>("updater"));
  out.legacy_auth_migration = OSTREL_TRY(r.required<bool>("legacyAuthMigration"));
  out.services = OSTREL_TRY(r.required("services", read_services));
  out.links = OSTREL_TRY(r.required("links", read_links));
  OSTREL_TRY(r.finish());
  return out;
}

}  // namespace

Result<Brand> parse_brand(std::string_view text) { return json::parse_with(text, read_brand); }

Brand parse_brand_or_stop(std::string_view text) {
  auto parsed = parse_brand(text);
  if (!parsed)
    support::stop_program("the selected brand definition must be valid: " + parsed.error());
  // Reached only with a parsed value, because stop_program ends the program; the move spares a
  // copy of the strings and maps.
  return std::move(parsed).value();
}

const Brand &brand() {
  // A function-local static is initialised once, even when several threads arrive together. Later
  // calls return the same object, so references into it, such as those from endpoints(), stay
  // valid while the program runs.
  static const Brand parsed = parse_brand_or_stop(brand_definition_text());
  return parsed;
}

}  // namespace ostrel::build_variant
