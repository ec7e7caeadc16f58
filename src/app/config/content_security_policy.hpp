#pragma once
// The content security policy of the application's pages, and the per-response
// form the app scheme serves with every HTML page: the build's script hashes
// and fresh nonces added.

#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::app_config {

// Platform service API hosts, reached by pages over secure WebSocket.
inline constexpr std::string_view kServiceHostProduction = "api.veltan.example";
inline constexpr std::string_view kServiceHostDevelopment = "api.dev.veltan.example";

// The configured policy text: eleven directives joined by "; ".
std::string content_security_policy();

struct PageNonces {
  std::string script;
  std::string style;
};

// A nonce of 16 random bytes in standard base64.
Result<std::string> fresh_nonce();
Result<PageNonces> fresh_page_nonces();

// `policy` with, appended to script-src, every script hash, the page's own
// hashes and 'nonce-<script>', and 'nonce-<style>' appended to style-src.
// Directives other than those two are kept as they stand.
std::string served_page_policy(std::string_view policy,
                               std::span<const std::string_view> script_hashes,
                               std::span<const std::string_view> page_hashes,
                               const PageNonces &nonces);

}  // namespace ostrel::app_config
