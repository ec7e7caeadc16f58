#include "app/build_variant.hpp"

#include <functional>
#include <nlohmann/json.hpp>

#include "app/fatal.hpp"
#include "app/positioned_json.hpp"

namespace ostrel::build_variant {
namespace {

using detail::Node;

class Decoder {
 public:
  explicit Decoder(std::string_view text) : text_(text) {}

  Status type_error(const Node &node, std::string_view expected) const {
    return fail("invalid type: " + describe(node) + ", expected " + std::string(expected) + " at " +
                detail::position_text(text_, node.end));
  }

  Result<std::string> text(const Node &node) const {
    if (node.kind != Node::Kind::String) return Failure{type_error(node, "a string").error()};
    return node.text;
  }

  // Absent is handled by the record; here null gives none.
  Result<std::optional<std::string>> optional_text(const Node &node) const {
    if (node.kind == Node::Kind::Null) return std::optional<std::string>();
    if (node.kind != Node::Kind::String)
      return Failure{type_error(node, "a string or null").error()};
    return std::optional<std::string>(node.text);
  }

  Result<bool> flag(const Node &node) const {
    if (node.kind != Node::Kind::Boolean) return Failure{type_error(node, "a boolean").error()};
    return node.boolean;
  }

  Result<std::vector<std::string>> texts(const Node &node) const {
    if (node.kind != Node::Kind::Array)
      return Failure{type_error(node, "an array of strings").error()};
    std::vector<std::string> out;
    out.reserve(node.items.size());
    for (const auto &item : node.items) out.push_back(OSTREL_TRY(text(item)));
    return out;
  }

  std::string position(std::size_t end) const { return detail::position_text(text_, end); }

  struct Field {
    std::string_view name;
    bool required;
    std::function<Status(const Node &)> read;
    bool seen = false;
  };

  // Reads the named keys of one record in text order; other keys are skipped.
  Status record(const Node &node, std::string_view what, std::vector<Field> fields) const {
    if (node.kind != Node::Kind::Object) return type_error(node, what);
    for (std::size_t i = 0; i < node.keys.size(); ++i) {
      const auto &[key, key_end] = node.keys[i];
      for (auto &field : fields) {
        if (field.name != key) continue;
        if (field.seen)
          return fail("duplicate field `" + key + "` at " + detail::position_text(text_, key_end));
        field.seen = true;
        OSTREL_TRY(field.read(node.items[i]));
        break;
      }
    }
    for (const auto &field : fields) {
      if (field.required && !field.seen)
        return fail("missing field `" + std::string(field.name) + "` at " +
                    detail::position_text(text_, node.end));
    }
    return ok();
  }

 private:
  static std::string describe(const Node &node) {
    switch (node.kind) {
      case Node::Kind::Null:
        return "null";
      case Node::Kind::Boolean:
        return node.boolean ? "boolean `true`" : "boolean `false`";
      case Node::Kind::Integer:
        return "integer `" + node.text + "`";
      case Node::Kind::Float:
        return "floating point `" + node.text + "`";
      case Node::Kind::String:
        return "string " + nlohmann::json(node.text).dump();
      case Node::Kind::Array:
        return "sequence";
      case Node::Kind::Object:
        return "map";
    }
    return "value";
  }

  std::string_view text_;
};

template <class T>
std::function<Status(const Node &)> into(T &target, std::function<Result<T>(const Node &)> read) {
  return [&target, read = std::move(read)](const Node &node) -> Status {
    target = OSTREL_TRY(read(node));
    return ok();
  };
}

Status read_endpoints(const Decoder &d, const Node &node,
                      service_environment::ServiceEndpoints &out) {
  auto text = [&d](const Node &n) { return d.text(n); };
  auto optional_text = [&d](const Node &n) { return d.optional_text(n); };
  return d.record(node, "struct ServiceEndpoints",
                  {{"service", true, into<std::string>(out.service, text)},
                   {"llmGateway", true, into<std::string>(out.llm_gateway, text)},
                   {"mcp", false, into<std::optional<std::string>>(out.mcp, optional_text)}});
}

// Build environment name to endpoints. A name twice would leave it open which
// set the build uses, so it is refused like a repeated record key.
Status read_services(const Decoder &d, const Node &node,
                     std::map<std::string, service_environment::ServiceEndpoints> &out) {
  if (node.kind != Node::Kind::Object) return d.type_error(node, "a map of service endpoints");
  for (std::size_t i = 0; i < node.keys.size(); ++i) {
    const auto &[name, name_end] = node.keys[i];
    service_environment::ServiceEndpoints endpoints;
    OSTREL_TRY(read_endpoints(d, node.items[i], endpoints));
    if (!out.emplace(name, std::move(endpoints)).second)
      return fail("duplicate key `" + name + "` at " + d.position(name_end));
  }
  return ok();
}

}  // namespace

Result<Brand> parse_brand(std::string_view text) {
  Node root = OSTREL_TRY(detail::read_positioned(text));
  Decoder d(text);
  auto text_of = [&d](const Node &n) { return d.text(n); };
  auto optional_text = [&d](const Node &n) { return d.optional_text(n); };
  auto flag = [&d](const Node &n) { return d.flag(n); };
  auto texts = [&d](const Node &n) { return d.texts(n); };

  Brand brand;
  auto &m = brand.migration;
  auto &h = brand.data_homes;
  auto &l = brand.links;
  OSTREL_TRY(d.record(
      root, "struct Brand",
      {{"displayName", true, into<std::string>(brand.display_name, text_of)},
       {"migration", true,
        [&](const Node &n) {
          return d.record(n, "struct MigrationFormat",
                          {{"format", true, into<std::string>(m.format, text_of)},
                           {"extension", true, into<std::string>(m.extension, text_of)}});
        }},
       {"dataHomes", true,
        [&](const Node &n) {
          return d.record(n, "struct DataHomes",
                          {{"prod", true, into<std::string>(h.prod, text_of)},
                           {"dev", false, into<std::optional<std::string>>(h.dev, optional_text)},
                           {"runtime", true, into<std::string>(h.runtime, text_of)},
                           {"isolatedTest", true, into<std::string>(h.isolated_test, text_of)}});
        }},
       {"serverHomeOverrideEnv", true,
        into<std::vector<std::string>>(brand.server_home_override_env, texts)},
       {"runtimeHomeOverrideEnv", true,
        into<std::vector<std::string>>(brand.runtime_home_override_env, texts)},
       {"foreignHomeEnv", true, into<std::vector<std::string>>(brand.foreign_home_env, texts)},
       {"updater", true, into<bool>(brand.updater, flag)},
       {"legacyAuthMigration", true, into<bool>(brand.legacy_auth_migration, flag)},
       {"services", true, [&](const Node &n) { return read_services(d, n, brand.services); }},
       {"links", true, [&](const Node &n) {
          return d.record(n, "struct BrandLinks",
                          {{"termsOfService", true, into<std::string>(l.terms_of_service, text_of)},
                           {"privacyPolicy", true, into<std::string>(l.privacy_policy, text_of)}});
        }}}));
  return brand;
}

Brand parse_brand_or_stop(std::string_view text) {
  auto parsed = parse_brand(text);
  if (!parsed) app::stop_program("the selected brand definition must be valid: " + parsed.error());
  return std::move(parsed).value();
}

const Brand &brand() {
  static const Brand parsed = parse_brand_or_stop(brand_definition_text());
  return parsed;
}

}  // namespace ostrel::build_variant
