#include "network/network_proxy.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

#include "network/unicode_trim.hpp"
#include "support/fs/atomic_file.hpp"
#include "support/fs/file_read.hpp"
#include "support/fs/private_files.hpp"
#include "support/url/url.hpp"
#include "support/utf8.hpp"

namespace ostrel::network_proxy {
namespace {

namespace json = support::json;

constexpr std::string_view kInvalid = "network_proxy_invalid";
constexpr std::string_view kSystemInvalid = "network_proxy_system_invalid";
// A settings file is a few dozen bytes; anything this large is not one.
constexpr std::uint64_t kMaxSettingsBytes = 1 << 20;

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// 1 to 65535; digits with at most one leading "+".
std::optional<unsigned long> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

const std::string *find(const std::map<std::string, std::string, std::less<>> &m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

bool is_one(const std::map<std::string, std::string, std::less<>> &m, std::string_view key) {
  const std::string *v = find(m, key);
  return v != nullptr && *v == "1";
}

}  // namespace

Result<std::string> proxy_url(std::string_view text) {
  auto parsed = support::parse_url(network_text::trim_unicode_whitespace(text));
  if (!parsed) return fail(std::string(kInvalid));
  const support::Url &url = *parsed;
  bool ok = (url.scheme() == "http" || url.scheme() == "https") && url.has_host() &&
            !url.host().empty() && !url.has_credentials() && url.path() == "/" &&
            !url.query() && !url.fragment() && url.port() != std::optional<uint16_t>(0);
  if (!ok) return fail(std::string(kInvalid));
  return url.href();
}

std::filesystem::path settings_path(const std::filesystem::path &data_home) {
  return data_home / "desktop" / "network-proxy.json";
}

json::Value settings_json(const ProxySettings &settings) {
  json::Value v = json::Value::object();
  v["mode"] = std::string(to_text(settings.mode));
  v["url"] = settings.url;
  return v;
}

std::string settings_file_text(const ProxySettings &settings) {
  return json::write_pretty(settings_json(settings));
}

Result<ProxySettings> read_settings(const std::filesystem::path &data_home) {
  const auto path = settings_path(data_home);
  auto opened = support::open_regular_file_if_exists(path, {.no_follow = true});
  if (!opened) return fail("network_proxy_read_failed");
  if (!*opened) return ProxySettings{};
  auto bytes = support::read_opened(**opened, path, kMaxSettingsBytes);
  if (!bytes) return fail("network_proxy_read_failed");
  auto value = json::parse(*bytes);
  if (!value) return fail("network_proxy_config_invalid");
  auto settings = read_proxy_settings(*value);
  if (!settings) return fail("network_proxy_config_invalid");
  if (settings->mode == ProxyMode::Manual) OSTREL_TRY(proxy_url(settings->url));
  return std::move(*settings);
}

Status write_settings(const std::filesystem::path &data_home, const ProxySettings &settings) {
  if (settings.mode == ProxyMode::Manual) OSTREL_TRY(proxy_url(settings.url));
  const auto path = settings_path(data_home);
  // The settings live in a private folder, as the host's other records do.
  if (!support::ensure_private_dir(path.parent_path())) return fail("network_proxy_write_failed");
  if (!support::write_atomic(path, settings_file_text(settings), 0600))
    return fail("network_proxy_write_failed");
  return {};
}

void set_env_pair(ProxyEnv &env, std::string_view name, std::string_view value) {
  std::string lower(name);
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  env[std::string(name)] = std::string(value);
  env[lower] = std::string(value);
}

ProxyEnv direct_env() {
  ProxyEnv env;
  set_env_pair(env, "NO_PROXY", "*");
  return env;
}

Result<ProxyEnv> parse_system_proxy(std::string_view output) {
  if (!support::is_valid_utf8(output)) return fail(std::string(kSystemInvalid));

  std::vector<std::string> exceptions{std::string(DEFAULT_NO_PROXY)};
  std::map<std::string, std::string, std::less<>> values;
  bool in_exceptions = false;

  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t nl = output.find('\n', pos);
    std::string_view line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? output.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_ascii(line);
    if (line == "}") {
      in_exceptions = false;
    } else if (line.size() >= 16 && line.starts_with("ExceptionsList :")) {
      in_exceptions = true;
    } else if (std::size_t sep = line.find(" : "); sep != std::string_view::npos) {
      std::string_view key = trim_ascii(line.substr(0, sep));
      std::string_view value = trim_ascii(line.substr(sep + 3));
      if (in_exceptions)
        exceptions.emplace_back(value);
      else
        values.insert_or_assign(std::string(key), std::string(value));
    }
  }

  if (output.find("<dictionary>") == std::string_view::npos) return fail(std::string(kSystemInvalid));
  if (is_one(values, "ProxyAutoConfigEnable") || is_one(values, "ProxyAutoDiscoveryEnable"))
    return fail("network_proxy_pac_unsupported");

  ProxyEnv env;
  bool any = false;
  for (auto [prefix, variable] : {std::pair<std::string_view, std::string_view>{"HTTP", "HTTP_PROXY"},
                                  std::pair<std::string_view, std::string_view>{"HTTPS", "HTTPS_PROXY"}}) {
    std::string p(prefix);
    if (!is_one(values, p + "Enable")) continue;
    const std::string *host = find(values, p + "Proxy");
    const std::string *port = find(values, p + "Port");
    if (host == nullptr || port == nullptr) return fail(std::string(kSystemInvalid));
    auto port_number = parse_port(*port);
    if (!port_number) return fail(std::string(kSystemInvalid));
    if (host->find_first_of("/?#@") != std::string::npos) return fail(std::string(kSystemInvalid));
    // The number, not the text: a "+" the port check accepts is no URL port.
    std::string url = OSTREL_TRY(proxy_url("http://" + *host + ":" + std::to_string(*port_number)));
    set_env_pair(env, variable, url);
    any = true;
  }
  if (any) {
    std::string joined;
    for (std::size_t i = 0; i < exceptions.size(); ++i) {
      if (i > 0) joined += ',';
      joined += exceptions[i];
    }
    set_env_pair(env, "NO_PROXY", joined);
    return env;
  }
  if (is_one(values, "SOCKSEnable")) return fail("network_proxy_socks_unsupported");
  return direct_env();
}

Result<ProxyEnv> system_proxy_env(const SystemProxySource &source) {
  auto output = source ? source() : Result<std::string>(fail("no system proxy source"));
  if (!output) return fail("network_proxy_system_unavailable");
  return parse_system_proxy(*output);
}

Result<ProxyEnv> resolve(const ProxySettings &settings, const SystemProxySource &source) {
  switch (settings.mode) {
    case ProxyMode::System:
      return system_proxy_env(source);
    case ProxyMode::Direct:
      return direct_env();
    case ProxyMode::Manual: {
      std::string url = OSTREL_TRY(proxy_url(settings.url));
      ProxyEnv env;
      set_env_pair(env, "HTTP_PROXY", url);
      set_env_pair(env, "HTTPS_PROXY", url);
      set_env_pair(env, "NO_PROXY", DEFAULT_NO_PROXY);
      return env;
    }
  }
  return direct_env();
}

NetworkProxySnapshot snapshot(const ProxySettings &settings, const SystemProxySource &source) {
  NetworkProxySnapshot out;
  out.settings = settings;
  auto env = system_proxy_env(source);
  if (!env) {
    out.resolution_error = env.error();
    return out;
  }
  if (auto it = env->find("HTTP_PROXY"); it != env->end()) out.http_proxy = it->second;
  if (auto it = env->find("HTTPS_PROXY"); it != env->end()) out.https_proxy = it->second;
  return out;
}

json::Value snapshot_json(const NetworkProxySnapshot &s) {
  auto opt = [](const std::optional<std::string> &v) { return v ? json::Value(*v) : json::Value(nullptr); };
  json::Value v = json::Value::object();
  v["settings"] = settings_json(s.settings);
  v["httpProxy"] = opt(s.http_proxy);
  v["httpsProxy"] = opt(s.https_proxy);
  v["resolutionError"] = opt(s.resolution_error);
  return v;
}

}  // namespace ostrel::network_proxy
