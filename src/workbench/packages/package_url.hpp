#pragma once
// The address policy of package downloads: HTTPS to a public host, applied
// to the request's URL and again to every redirect target. Works on the
// parsed URL only; host names are not resolved.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/result.hpp"
#include "support/url/url.hpp"

namespace ostrel::workbench_sidecar_installer {

Status validate_package_url_rules(const support::Url &url);
// Parses an absolute URL and applies the rules.
Result<support::Url> validate_package_url(std::string_view text);

bool is_local_or_private_ipv4(std::uint32_t address);
bool is_local_or_private_ipv6(const std::array<std::uint16_t, 8> &address);

// The next hop of a 3xx answer: its Location (none when the header is
// missing) resolved against the current URL and checked by the rules.
Result<support::Url> resolve_package_redirect_url(const support::Url &current,
                                                  const std::optional<std::string_view> &location);

}  // namespace ostrel::workbench_sidecar_installer
