/*
 * Decides whether a package URL may be fetched, judging its scheme, credentials, host name and
 * literal address. The entry points for a first URL and for a redirect both parse their text and
 * then run the same rule function, so a redirect is held to the rules of a direct URL. That
 * function hands IP literals to the two address predicates and reports the first rule broken. No
 * state is kept between calls.
 */
#include "workbench/packages/package_url.hpp"

#include <string>

namespace ostrel::workbench_sidecar_installer {
namespace {

std::string lower_ascii(std::string text) {
  for (auto &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

bool is_local_or_private_ipv4(std::uint32_t a) {
  auto first = a >> 24;
  auto second = (a >> 16) & 0xFF;
  return a == 0 || a == 0xFFFFFFFFu || first == 10 || first == 127 ||
         (first == 169 && second == 254) || (first == 172 && second >= 16 && second <= 31) ||
         (first == 192 && second == 168) || (first == 100 && second >= 64 && second <= 127);
}

bool is_local_or_private_ipv6(const std::array<std::uint16_t, 8> &a) {
  bool upper_zero = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0;
  if (upper_zero && a[5] == 0 && a[6] == 0 && (a[7] == 0 || a[7] == 1)) return true;
  if ((a[0] & 0xFE00) == 0xFC00) return true;  // fc00::/7
  if ((a[0] & 0xFFC0) == 0xFE80) return true;  // fe80::/10
  if ((a[0] & 0xFF00) == 0xFF00) return true;  // ff00::/8
  if (upper_zero && a[5] == 0xFFFF)
    return is_local_or_private_ipv4((static_cast<std::uint32_t>(a[6]) << 16) | a[7]);
  return false;
}

Status validate_package_url_rules(const support::Url &url) {
  if (url.scheme() != "https") return fail("Workbench package URL must use https");
  if (url.has_credentials()) return fail("Workbench package URL must not contain credentials");
  if (!url.has_host() || url.host().empty()) return fail("Workbench package URL must include a host");
  // Case and trailing dots go first, so that "LOCALHOST." is compared as "localhost".
  auto host = lower_ascii(url.host());
  while (!host.empty() && host.back() == '.') host.pop_back();
  // ".localhost" has 10 characters, so the size test asks for a label in front of it, as in
  // "a.localhost".
  if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost")))
    return fail("Workbench package URL must not target localhost");
  // The parser already holds the address of an IP literal host.
  bool private_ip = false;
  if (url.host_kind() == support::HostKind::Ipv4) private_ip = is_local_or_private_ipv4(url.ipv4());
  if (url.host_kind() == support::HostKind::Ipv6) private_ip = is_local_or_private_ipv6(url.ipv6());
  if (private_ip) return fail("Workbench package URL must not target local or private network addresses");
  return ok();
}

Result<support::Url> validate_package_url(std::string_view text) {
  auto url = support::parse_url(text);
  if (!url) return fail("Workbench package URL is invalid: " + url.error());
  OSTREL_TRY(validate_package_url_rules(*url));
  return std::move(url).value();
}

Result<support::Url> resolve_package_redirect_url(const support::Url &current,
                                                  const std::optional<std::string_view> &location) {
  if (!location) return fail("Workbench package redirect is missing a Location header");
  // Tab and the printable ASCII range 32 to 126 pass on to the parser; other control bytes, DEL
  // and bytes above 127 stop here.
  for (unsigned char c : *location)
    if (c != '\t' && (c < 32 || c > 126))
      return fail("Workbench package redirect Location is not valid UTF-8");
  // A relative Location such as "/v2/a.zip" is completed from current, so the rules must run on
  // the joined URL and not on the header text.
  auto next = support::parse_url(*location, current);
  if (!next) return fail("Workbench package redirect URL is invalid: " + next.error());
  OSTREL_TRY(validate_package_url_rules(*next));
  return std::move(next).value();
}

}  // namespace ostrel::workbench_sidecar_installer
