#include "app/config/content_security_policy.hpp"

#include <openssl/evp.h>

#include <array>
#include <vector>

#include "support/crypto.hpp"

namespace ostrel::app_config {
namespace {

struct Directive {
  std::string_view name;
  std::vector<std::string_view> sources;
};

std::string join(const std::vector<Directive> &directives) {
  std::string out;
  for (const auto &d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (auto s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// Standard base64; support/base64 replaces this once it is on main.
std::string base64(const unsigned char *bytes, int size) {
  std::string out(static_cast<std::size_t>(4 * ((size + 2) / 3)), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes, size);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string content_security_policy() {
  const std::string wss_production = "wss://" + std::string(kServiceHostProduction);
  const std::string wss_development = "wss://" + std::string(kServiceHostDevelopment);
  const std::vector<Directive> directives = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"media-src", {"'self'", "https:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src",
       {"'self'", "ipc:", "http://ipc.localhost", "http://127.0.0.1:*", "https:", wss_production,
        wss_development}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"frame-src",
       {"'self'", "blob:", "https:", "veltan-preview:", "http://veltan-preview.localhost"}},
      {"worker-src", {"'self'", "blob:"}},
  };
  return join(directives);
}

Result<std::string> fresh_nonce() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = support::fill_random(bytes); !filled.ok())
    return fail("no random bytes for a page nonce: " + filled.error());
  return base64(bytes.data(), static_cast<int>(bytes.size()));
}

Result<PageNonces> fresh_page_nonces() {
  auto script = fresh_nonce();
  if (!script) return fail(script.error());
  auto style = fresh_nonce();
  if (!style) return fail(style.error());
  return PageNonces{std::move(*script), std::move(*style)};
}

std::string served_page_policy(std::string_view policy,
                               std::span<const std::string_view> script_hashes,
                               std::span<const std::string_view> page_hashes,
                               const PageNonces &nonces) {
  const std::string script_nonce = "'nonce-" + nonces.script + "'";
  const std::string style_nonce = "'nonce-" + nonces.style + "'";
  std::string out;
  std::size_t pos = 0;
  while (pos <= policy.size()) {
    std::size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(pos, end - pos);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (!directive.empty()) {
      if (!out.empty()) out += "; ";
      out += directive;
      const std::string_view name = directive.substr(0, directive.find(' '));
      if (name == "script-src") {
        for (auto h : script_hashes) out.append(" ").append(h);
        for (auto h : page_hashes) out.append(" ").append(h);
        out.append(" ").append(script_nonce);
      } else if (name == "style-src") {
        out.append(" ").append(style_nonce);
      }
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace ostrel::app_config
