/*
 * Checks how a served page's policy is made from the configured one and how its nonces are
 * generated. The policy tests pass short fixed nonces, so the complete result can be compared as
 * text. The generator is random and is tested apart, by length, encoding and absence of repeats.
 */
#include "app/config/content_security_policy.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <vector>

namespace ostrel::app_config {
namespace {

TEST(ServedPagePolicy, AddsHashesAndNoncesToScriptAndStyleOnly) {
  // Script hashes come first, then the page's own, then the nonce, all in script-src; style-src
  // gets only its nonce.
  const std::vector<std::string_view> scripts = {"'sha256-AAA='", "'sha256-BBB='"};
  const std::vector<std::string_view> page = {"'sha256-PPP='"};
  const std::string policy =
      served_page_policy(content_security_policy(), scripts, page, PageNonces{"SN", "TN"});
  EXPECT_EQ(
      policy,
      "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-PPP=' 'nonce-SN'; "
      "style-src 'self' 'unsafe-inline' 'nonce-TN'; img-src 'self' data: blob: https:; "
      "media-src 'self' https:; font-src 'self' data:; connect-src 'self' ipc: "
      "http://ipc.localhost "
      "http://127.0.0.1:* https: wss://api.veltan.example wss://api.dev.veltan.example; object-src 'none'; "
      "base-uri 'self'; frame-src 'self' blob: https: veltan-preview: "
      "http://veltan-preview.localhost; "
      "worker-src 'self' blob:");
}

TEST(ServedPagePolicy, WithoutHashesOnlyNoncesAreAdded) {
  // Empty hash lists must add nothing, not even a second space before the nonce.
  EXPECT_EQ(served_page_policy("default-src 'self'; script-src 'self'; style-src 'self'", {}, {},
                               PageNonces{"a", "b"}),
            "default-src 'self'; script-src 'self' 'nonce-a'; style-src 'self' 'nonce-b'");
  // A directive that merely starts with the name is a different directive.
  EXPECT_EQ(served_page_policy("script-src-elem 'self'", {}, {}, PageNonces{"a", "b"}),
            "script-src-elem 'self'");
}

TEST(Nonce, IsSixteenFreshRandomBytesInBase64) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto nonce = fresh_nonce();
    ASSERT_TRUE(nonce.ok());
    ASSERT_EQ(nonce->size(), 24u);
    unsigned char raw[24];
    EXPECT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char *>(nonce->data()), 24),
              18);  // 16 + padding
    // Two padding characters mean that two of the 18 decoded bytes are filler, which fixes the
    // real length at 16.
    EXPECT_EQ(nonce->substr(22), "==");
    seen.insert(*nonce);
  }
  // A set drops duplicates, so 50 entries means that no nonce came up twice.
  EXPECT_EQ(seen.size(), 50u);
  auto pair = fresh_page_nonces();
  ASSERT_TRUE(pair.ok());
  EXPECT_NE(pair->script, pair->style);
}

}  // namespace
}  // namespace ostrel::app_config
