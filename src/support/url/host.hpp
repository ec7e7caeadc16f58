#pragma once
// The host parser of the URL standard: IPv6 literals, IPv4 number forms,
// domains through UTS 46, and opaque hosts of non-special schemes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/url/url.hpp"

namespace ostrel::support::url_detail {

struct ParsedHost {
  HostKind kind = HostKind::None;
  std::string text;  // serialised
  uint32_t ipv4 = 0;
  std::array<uint16_t, 8> ipv6{};
};

// input is the host as written (percent-encoded, brackets kept);
// not_special selects the opaque-host rules.
Result<ParsedHost> parse_host(std::string_view input, bool not_special);

Result<uint32_t> parse_ipv4(std::string_view input);
Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv4(uint32_t address);
// Without brackets, longest zero run compressed: "::1".
std::string serialize_ipv6(const std::array<uint16_t, 8> &address);

}  // namespace ostrel::support::url_detail
