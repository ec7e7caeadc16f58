#pragma once
// The user's proxy choice and its one reader, shared by the settings file and
// the `settings` argument of the proxy commands.

#include <string>
#include <string_view>

#include "support/json/json.hpp"

namespace ostrel::network_proxy {

enum class ProxyMode { System, Direct, Manual };

// "system", "direct", "manual" (the JSON text).
std::string_view to_text(ProxyMode mode);
// "System", "Direct", "Manual" (the name in log lines).
std::string_view display_name(ProxyMode mode);

struct ProxySettings {
  ProxyMode mode = ProxyMode::System;
  std::string url;  // absent reads as empty

  bool operator==(const ProxySettings &) const = default;
};

// An object with `mode` and optional `url` and no other key, or an array of
// one or two values (mode, url).
Result<ProxySettings> read_proxy_settings(const support::json::Value &value);

}  // namespace ostrel::network_proxy

namespace ostrel::support::json {
template <>
struct Reader<network_proxy::ProxySettings> {
  static Result<network_proxy::ProxySettings> read(const Value &v) {
    return network_proxy::read_proxy_settings(v);
  }
};
}  // namespace ostrel::support::json
