/*
 * Checks how desktop proxy settings become proxy environment variables. One case renders
 * hand-built values to text and parses that text, for accepted and refused combinations; the other
 * writes real GSettings keys and reads them back through desktop_proxy_source and
 * system_proxy_env. The memory backend has to be chosen before GSettings is first used, so that
 * the user's own settings are neither read nor changed.
 */
#include "network/system_proxy_source.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

namespace ostrel::network_proxy {
namespace {

// The rendered desktop settings go through the one parser.
TEST(DesktopProxySource, RenderedSettingsParse) {
  struct Case {
    DesktopProxyValues values;
    std::string http;   // expected HTTP_PROXY, empty: absent
    std::string https;  // expected HTTPS_PROXY, empty: absent
    std::string no_proxy;
    std::string error;  // expected code, empty: success
  };
  DesktopProxyValues manual;
  manual.mode = "manual";
  manual.ignore_hosts = {"localhost", "10.0.0.0/8"};
  manual.http_host = "Proxy.Example";
  manual.http_port = 8080;
  manual.https_host = "secure.example";
  manual.https_port = 3128;

  // One bad port spoils the whole setup: the HTTPS port is still 3128, yet the result is an error
  // and not a partial environment.
  DesktopProxyValues manual_zero_port = manual;
  manual_zero_port.http_port = 0;

  DesktopProxyValues socks_only;
  socks_only.mode = "manual";
  socks_only.socks_host = "socks.example";
  socks_only.socks_port = 1080;

  DesktopProxyValues autoconfig;
  autoconfig.mode = "auto";
  autoconfig.autoconfig_url = "http://wpad.example/proxy.pac";
  DesktopProxyValues discovery;
  discovery.mode = "auto";

  // Keeps the hosts of manual to show that mode "none" overrides them and yields NO_PROXY "*"
  // alone.
  DesktopProxyValues none = manual;
  none.mode = "none";

  DesktopProxyValues injected = manual;
  // Passed through unchanged, the line break would begin a second setting in the rendered text and
  // switch HTTPS off. The value has to end in an error instead.
  injected.http_host = "p.example\nHTTPSEnable : 0";

  // The loopback names come first and ignore_hosts is appended without removing duplicates, hence
  // localhost twice in the first row.
  const Case cases[] = {
      {manual, "http://proxy.example:8080/", "http://secure.example:3128/",
       "localhost,127.0.0.1,::1,[::1],localhost,10.0.0.0/8", ""},
      {manual_zero_port, "", "", "", "network_proxy_system_invalid"},
      {socks_only, "", "", "", "network_proxy_socks_unsupported"},
      {autoconfig, "", "", "", "network_proxy_pac_unsupported"},
      {discovery, "", "", "", "network_proxy_pac_unsupported"},
      {none, "", "", "*", ""},
      {injected, "", "", "", "network_proxy_invalid"},
  };
  for (const auto &c : cases) {
    const std::string text = render_desktop_proxy(c.values);
    auto env = parse_system_proxy(text);
    if (!c.error.empty()) {
      ASSERT_FALSE(env) << text;
      EXPECT_EQ(env.error(), c.error) << text;
      continue;
    }
    ASSERT_TRUE(env) << text << env.error();
    auto value = [&](const char *name) { return env->contains(name) ? env->at(name) : std::string(); };
    EXPECT_EQ(value("HTTP_PROXY"), c.http) << text;
    EXPECT_EQ(value("HTTPS_PROXY"), c.https) << text;
    EXPECT_EQ(value("NO_PROXY"), c.no_proxy) << text;
  }
}

}  // namespace
}  // namespace ostrel::network_proxy


namespace ostrel::network_proxy {
namespace {

// The real GIO read, against the in-memory settings backend.
TEST(DesktopProxySource, ReadsTheDesktopSettings) {
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  GSettingsSchemaSource *schemas = g_settings_schema_source_get_default();
  GSettingsSchema *schema =
      schemas != nullptr ? g_settings_schema_source_lookup(schemas, "org.gnome.system.proxy", TRUE) : nullptr;
  // g_settings_new aborts the process when a schema is not installed, so the lookup has to come
  // first.
  if (schema == nullptr) GTEST_SKIP() << "the desktop proxy schema is not installed";
  g_settings_schema_unref(schema);

  GSettings *root = g_settings_new("org.gnome.system.proxy");
  GSettings *http = g_settings_get_child(root, "http");
  g_settings_set_string(root, "mode", "manual");
  const gchar *hosts[] = {"localhost", "*.corp", nullptr};
  g_settings_set_strv(root, "ignore-hosts", hosts);
  g_settings_set_string(http, "host", "proxy.corp");
  g_settings_set_int(http, "port", 3128);

  auto env = system_proxy_env(desktop_proxy_source());
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->at("HTTP_PROXY"), "http://proxy.corp:3128/");
  // The https child was left alone, so it has no host to offer.
  EXPECT_FALSE(env->contains("HTTPS_PROXY"));
  EXPECT_EQ(env->at("no_proxy"), "localhost,127.0.0.1,::1,[::1],localhost,*.corp");

  g_settings_set_string(root, "mode", "none");
  // A new source reads the changed mode; the host and port set above are still stored but no
  // longer count.
  auto direct = system_proxy_env(desktop_proxy_source());
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(*direct, direct_env());
  g_object_unref(http);
  g_object_unref(root);
}

}  // namespace
}  // namespace ostrel::network_proxy
