#include "network/proxy_settings.hpp"

namespace ostrel::network_proxy {
namespace {

namespace json = support::json;

Result<ProxyMode> read_mode(const json::Value &v) {
  if (!v.is_string()) return json::invalid_type(v, "a string");
  const auto &text = v.get_ref<const std::string &>();
  for (ProxyMode mode : {ProxyMode::System, ProxyMode::Direct, ProxyMode::Manual})
    if (to_text(mode) == text) return mode;
  return fail("unknown variant `" + text + "`, expected one of `system`, `direct`, `manual`");
}

}  // namespace

std::string_view to_text(ProxyMode mode) {
  switch (mode) {
    case ProxyMode::System:
      return "system";
    case ProxyMode::Direct:
      return "direct";
    case ProxyMode::Manual:
      return "manual";
  }
  return "system";
}

std::string_view display_name(ProxyMode mode) {
  switch (mode) {
    case ProxyMode::System:
      return "System";
    case ProxyMode::Direct:
      return "Direct";
    case ProxyMode::Manual:
      return "Manual";
  }
  return "System";
}

Result<ProxySettings> read_proxy_settings(const json::Value &value) {
  json::Record r(value, "ProxySettings", 2);
  ProxySettings out;
  out.mode = OSTREL_TRY(r.required("mode", read_mode));
  out.url = OSTREL_TRY(r.optional<std::string>("url")).value_or("");
  OSTREL_TRY(r.finish(json::Unknown::refuse));
  return out;
}

}  // namespace ostrel::network_proxy
