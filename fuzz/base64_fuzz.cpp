// Base64 in both alphabets: a text that decodes is the one encoding of its
// bytes, and any bytes encode to a text that decodes back to them.

#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "support/base64.hpp"

namespace b64 = ostrel::support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto text = ostrel::fuzz::text_of(data, size);
  if (auto bytes = b64::decode_base64(text)) FUZZ_CHECK(b64::encode_base64(*bytes) == text);
  if (auto bytes = b64::decode_base64url(text)) FUZZ_CHECK(b64::encode_base64url(*bytes) == text);

  std::span<const std::uint8_t> raw(data, size);
  auto standard = b64::decode_base64(b64::encode_base64(raw));
  FUZZ_CHECK(standard.ok() && std::equal(standard->begin(), standard->end(), raw.begin(), raw.end()));
  auto url_safe = b64::decode_base64url(b64::encode_base64url(raw));
  FUZZ_CHECK(url_safe.ok() && std::equal(url_safe->begin(), url_safe->end(), raw.begin(), raw.end()));
  return 0;
}
