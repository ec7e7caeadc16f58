#pragma once
// URL parsing and serialisation after the WHATWG URL standard: one parser for
// every address the host reads (proxy, package, update, gateway, login links).
// Hosts go through UTS 46 (ICU) and the IPv4/IPv6 rules of the standard, so
// "http://0x7f.1/" and "http://127.0.0.1/" compare equal once parsed.
//
// Error texts are fixed phrases ("empty host", "invalid port number", ...);
// they never echo the input, so no query or credential leaks into a log.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ostrel::support {

enum class HostKind {
  None,    // no host at all ("mailto:a@b", "foo:/p")
  Empty,   // the empty host ("file:///tmp")
  Domain,  // an ASCII domain after IDNA, lower case
  Ipv4,
  Ipv6,
  Opaque,  // the host of a non-special scheme, percent-encoded as written
};

// The origin of a URL: a (scheme, host, port) tuple, or opaque.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;  // serialised as in Url::host()
  std::optional<uint16_t> port;

  // "https://h:8443", or "null" when opaque.
  std::string serialize() const;
};

// Same-origin as the standard defines it for two separately parsed URLs: tuple
// origins compare by their parts; an opaque origin equals no other.
bool same_origin(const Origin &a, const Origin &b);

class Url {
 public:
  // Lower-case scheme without ":" ("https").
  const std::string &scheme() const { return scheme_; }
  // http, https, ws, wss, ftp and file.
  bool is_special() const;

  // Percent-encoded as serialised; empty when absent.
  const std::string &username() const { return username_; }
  const std::string &password() const { return password_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }

  bool has_host() const { return host_kind_ != HostKind::None; }
  HostKind host_kind() const { return host_kind_; }
  // Serialised host: "example.com", "127.0.0.1", "[::1]"; empty when none.
  const std::string &host() const { return host_; }
  // The address of an IPv4 or IPv6 host (meaningful only for that kind).
  uint32_t ipv4() const { return ipv4_; }
  const std::array<uint16_t, 8> &ipv6() const { return ipv6_; }

  // The written port; a port equal to the scheme's default is never kept.
  std::optional<uint16_t> port() const { return port_; }
  // The written port, else the scheme's default port (none for other schemes).
  std::optional<uint16_t> port_or_default() const;

  // Serialised path: "/a/b", "" (empty), or the opaque path of "mailto:a@b".
  std::string path() const;
  bool has_opaque_path() const { return opaque_path_; }
  const std::vector<std::string> &path_segments() const { return segments_; }

  // Without the leading "?"/"#"; nullopt when absent, "" for a bare "?"/"#".
  const std::optional<std::string> &query() const { return query_; }
  const std::optional<std::string> &fragment() const { return fragment_; }

  // The whole serialised URL.
  std::string href() const;
  Origin origin() const;

  // Setters with the standard's setter semantics (input is percent-encoded).
  // Credentials are ignored when the URL cannot carry them (no host, file).
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  // Replaces the path, parsing "." and ".." segments; ignored for an opaque path.
  void set_path(std::string_view value);
  void set_query(std::optional<std::string_view> value);
  void set_fragment(std::optional<std::string_view> value);

  friend bool operator==(const Url &a, const Url &b) { return a.href() == b.href(); }

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;
  uint32_t ipv4_ = 0;
  std::array<uint16_t, 8> ipv6_{};
  std::optional<uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;                 // when opaque_path_
  std::vector<std::string> segments_;  // otherwise
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses an absolute URL.
Result<Url> parse_url(std::string_view input);
// Parses input relative to base (a redirect's Location against the current URL).
Result<Url> parse_url(std::string_view input, const Url &base);

// The default port of a special scheme ("https" -> 443), else nullopt.
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace ostrel::support
