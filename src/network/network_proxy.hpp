#pragma once
// The proxy choice of the local server: its settings file, the proxy URL rule,
// the system settings read as key/value text, and the proxy environment those
// settings describe. Everything here blocks (files, a settings read).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "network/proxy_settings.hpp"
#include "support/json/json.hpp"
#include "support/result.hpp"

namespace ostrel::network_proxy {

inline constexpr std::string_view DEFAULT_NO_PROXY = "localhost,127.0.0.1,::1,[::1]";

// Sorted by name; every variable twice, upper and lower case.
using ProxyEnv = std::map<std::string, std::string>;

// The system's proxy settings as key/value text ("HTTPPort : 8080" lines in
// a "<dictionary> {" block); an error when they cannot be read at all.
using SystemProxySource = std::function<Result<std::string>()>;

struct NetworkProxySnapshot {
  ProxySettings settings;
  std::optional<std::string> http_proxy;
  std::optional<std::string> https_proxy;
  std::optional<std::string> resolution_error;
};

// The normalised URL text, or "network_proxy_invalid".
Result<std::string> proxy_url(std::string_view text);

// <data home>/desktop/network-proxy.json
std::filesystem::path settings_path(const std::filesystem::path &data_home);
// The file's bytes: "{\n  \"mode\": ...,\n  \"url\": ...\n}\n".
std::string settings_file_text(const ProxySettings &settings);

Result<ProxySettings> read_settings(const std::filesystem::path &data_home);
Status write_settings(const std::filesystem::path &data_home, const ProxySettings &settings);

void set_env_pair(ProxyEnv &env, std::string_view name, std::string_view value);
ProxyEnv direct_env();
// The environment of system settings text (the reader's result already had
// exit status 0).
Result<ProxyEnv> parse_system_proxy(std::string_view output);
Result<ProxyEnv> system_proxy_env(const SystemProxySource &source);
Result<ProxyEnv> resolve(const ProxySettings &settings, const SystemProxySource &source);
NetworkProxySnapshot snapshot(const ProxySettings &settings, const SystemProxySource &source);

support::json::Value settings_json(const ProxySettings &settings);
support::json::Value snapshot_json(const NetworkProxySnapshot &snapshot);

}  // namespace ostrel::network_proxy
