// The URL parser: whatever parses serialises to a URL that parses back to
// the same serialisation, alone and relative to a base, and its origin
// serialises.

#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "support/url/url.hpp"

using ostrel::support::parse_url;
using ostrel::support::Url;

namespace {

void check_stable(const Url &url) {
  const std::string href = url.href();
  auto again = parse_url(href);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->href() == href);
  FUZZ_CHECK(again->origin().serialize() == url.origin().serialize());
  if (url.is_special()) FUZZ_CHECK(!url.has_opaque_path());
  if (auto port = url.port()) FUZZ_CHECK(port != ostrel::support::default_port(url.scheme()));
}

const Url &base() {
  static const Url url = parse_url("https://user:pass@example.com:8443/a/b/c?q=1#frag").value();
  return url;
}

const Url &file_base() {
  static const Url url = parse_url("file:///home/user/dir/file.txt").value();
  return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto text = ostrel::fuzz::text_of(data, size);
  if (auto url = parse_url(text)) check_stable(*url);
  if (auto url = parse_url(text, base())) check_stable(*url);
  if (auto url = parse_url(text, file_base())) check_stable(*url);
  return 0;
}
