#include "network/system_proxy_source.hpp"

#include <gio/gio.h>

#include <memory>
#include <string_view>

namespace ostrel::network_proxy {
namespace {

constexpr std::string_view kSchema = "org.gnome.system.proxy";

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;

// A value on one line: a line break inside would start a new entry.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

std::string string_key(GSettings *settings, const char *key) {
  gchar *value = g_settings_get_string(settings, key);
  std::string out = value != nullptr ? value : "";
  g_free(value);
  return out;
}

void render_protocol(std::string &out, std::string_view prefix, const std::string &host, int port,
                     bool manual) {
  bool enabled = manual && !host.empty();
  out += "  " + std::string(prefix) + "Enable : " + (enabled ? "1" : "0") + "\n";
  if (!enabled) return;
  out += "  " + std::string(prefix) + "Port : " + std::to_string(port) + "\n";
  out += "  " + std::string(prefix) + "Proxy : " + one_line(host) + "\n";
}

}  // namespace

std::string render_desktop_proxy(const DesktopProxyValues &values) {
  const bool manual = values.mode == "manual";
  const bool automatic = values.mode == "auto";
  std::string out = "<dictionary> {\n";
  if (manual) {
    out += "  ExceptionsList : <array> {\n";
    std::size_t index = 0;
    for (const std::string &host : values.ignore_hosts)
      out += "    " + std::to_string(index++) + " : " + one_line(host) + "\n";
    out += "  }\n";
  }
  render_protocol(out, "HTTP", values.http_host, values.http_port, manual);
  render_protocol(out, "HTTPS", values.https_host, values.https_port, manual);
  out += std::string("  ProxyAutoConfigEnable : ") + (automatic && !values.autoconfig_url.empty() ? "1" : "0") + "\n";
  out += std::string("  ProxyAutoDiscoveryEnable : ") + (automatic && values.autoconfig_url.empty() ? "1" : "0") + "\n";
  render_protocol(out, "SOCKS", values.socks_host, values.socks_port, manual);
  out += "}\n";
  return out;
}

Result<DesktopProxyValues> read_desktop_proxy_values() {
  GSettingsSchemaSource *source = g_settings_schema_source_get_default();
  if (source == nullptr) return fail("no settings schemas are installed");
  GSettingsSchema *schema = g_settings_schema_source_lookup(source, kSchema.data(), TRUE);
  if (schema == nullptr) return fail("the proxy settings schema is not installed");
  g_settings_schema_unref(schema);

  SettingsPtr root(g_settings_new(kSchema.data()));
  DesktopProxyValues v;
  v.mode = string_key(root.get(), "mode");
  v.autoconfig_url = string_key(root.get(), "autoconfig-url");
  gchar **hosts = g_settings_get_strv(root.get(), "ignore-hosts");
  for (gchar **h = hosts; h != nullptr && *h != nullptr; ++h) v.ignore_hosts.emplace_back(*h);
  g_strfreev(hosts);

  auto child = [&](const char *name, std::string &host, int &port) {
    SettingsPtr settings(g_settings_get_child(root.get(), name));
    host = string_key(settings.get(), "host");
    port = g_settings_get_int(settings.get(), "port");
  };
  child("http", v.http_host, v.http_port);
  child("https", v.https_host, v.https_port);
  child("socks", v.socks_host, v.socks_port);
  return v;
}

SystemProxySource desktop_proxy_source() {
  return []() -> Result<std::string> {
    auto values = read_desktop_proxy_values();
    if (!values) return fail(values.error());
    return render_desktop_proxy(*values);
  };
}

}  // namespace ostrel::network_proxy
