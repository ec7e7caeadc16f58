#pragma once
// The desktop's proxy settings (GSettings org.gnome.system.proxy) rendered as
// the key/value text the system proxy parser reads, so one parser serves
// every source.

#include <string>
#include <vector>

#include "network/network_proxy.hpp"

namespace ostrel::network_proxy {

struct DesktopProxyValues {
  std::string mode;  // "none", "manual" or "auto"
  std::string autoconfig_url;
  std::vector<std::string> ignore_hosts;
  std::string http_host;
  int http_port = 0;
  std::string https_host;
  int https_port = 0;
  std::string socks_host;
  int socks_port = 0;
};

// "<dictionary> {" ... "}": an enabled protocol is one whose host is set in
// manual mode; auto mode with a URL is automatic configuration, without one
// automatic discovery.
std::string render_desktop_proxy(const DesktopProxyValues &values);

// Reads org.gnome.system.proxy through GIO; fails when the schema is not
// installed.
Result<DesktopProxyValues> read_desktop_proxy_values();

// read_desktop_proxy_values, rendered.
SystemProxySource desktop_proxy_source();

}  // namespace ostrel::network_proxy
