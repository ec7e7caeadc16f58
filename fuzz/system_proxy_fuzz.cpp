// The system proxy text. Raw text (as a settings reader prints it) gives an
// error or a complete environment of normalised proxy URLs; desktop values
// rendered to that text give back exactly the proxies they set, whatever
// their host and exception texts hold.

#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.hpp"
#include "network/network_proxy.hpp"
#include "network/system_proxy_source.hpp"

namespace np = ostrel::network_proxy;

namespace {

void check_env(const np::ProxyEnv &env) {
  for (const auto &[name, value] : env) {
    std::string lower = name;
    for (char &c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string upper = name;
    for (char &c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    FUZZ_CHECK(env.count(lower) == 1 && env.count(upper) == 1);
    FUZZ_CHECK(env.at(lower) == value && env.at(upper) == value);
    FUZZ_CHECK(value.find('\n') == std::string::npos);
    if (upper == "HTTP_PROXY" || upper == "HTTPS_PROXY") {
      auto again = np::proxy_url(value);
      FUZZ_CHECK(again.ok() && *again == value);
    }
  }
  // Direct: nothing is proxied. Else the loopback names always go direct.
  FUZZ_CHECK(env.count("NO_PROXY") == 1);
  const bool proxied = env.count("HTTP_PROXY") + env.count("HTTPS_PROXY") > 0;
  FUZZ_CHECK(proxied ? env.at("NO_PROXY").starts_with(np::DEFAULT_NO_PROXY) : env.at("NO_PROXY") == "*");
  FUZZ_CHECK(env.size() == (proxied ? 2u + 2u * (env.count("HTTP_PROXY") + env.count("HTTPS_PROXY")) : 2u));
}

void raw_text(std::string_view text) {
  if (auto env = np::parse_system_proxy(text)) check_env(*env);
}

void rendered(FuzzedDataProvider &input) {
  np::DesktopProxyValues v;
  static constexpr const char *kModes[] = {"none", "manual", "auto", ""};
  v.mode = kModes[input.ConsumeIntegralInRange<int>(0, 3)];
  v.autoconfig_url = input.ConsumeRandomLengthString(64);
  auto count = input.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < count; ++i) v.ignore_hosts.push_back(input.ConsumeRandomLengthString(64));
  v.http_host = input.ConsumeRandomLengthString(64);
  v.http_port = input.ConsumeIntegralInRange<int>(-1, 70000);
  v.https_host = input.ConsumeRandomLengthString(64);
  v.https_port = input.ConsumeIntegralInRange<int>(-1, 70000);
  v.socks_host = input.ConsumeRandomLengthString(64);
  v.socks_port = input.ConsumeIntegralInRange<int>(-1, 70000);

  auto env = np::parse_system_proxy(np::render_desktop_proxy(v));
  if (!env) return;
  check_env(*env);
  const bool manual = v.mode == "manual";
  FUZZ_CHECK(env->count("HTTP_PROXY") == (manual && !v.http_host.empty() ? 1u : 0u));
  FUZZ_CHECK(env->count("HTTPS_PROXY") == (manual && !v.https_host.empty() ? 1u : 0u));
  FUZZ_CHECK(v.mode != "auto");  // automatic configuration is refused, never ignored
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > 0 && data[0] == 'R') {
    FuzzedDataProvider input(data + 1, size - 1);
    rendered(input);
    return 0;
  }
  raw_text(ostrel::fuzz::text_of(data, size));
  return 0;
}
