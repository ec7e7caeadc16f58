#pragma once
// SHA-256 and HMAC-SHA-256 over OpenSSL's EVP layer, and secure random bytes
// from the kernel.
// Inputs are bytes; text overloads hash the text's bytes as they are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ostrel::support {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The bytes of a text, for the byte-taking functions below.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

Sha256Digest sha256(std::span<const std::uint8_t> data);
inline Sha256Digest sha256(std::string_view data) { return sha256(as_bytes(data)); }

// Incremental SHA-256 for data that arrives in pieces (downloads, file walks).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256 &&) noexcept;
  Sha256 &operator=(Sha256 &&) noexcept;
  Sha256(const Sha256 &) = delete;
  Sha256 &operator=(const Sha256 &) = delete;

  Sha256 &update(std::span<const std::uint8_t> data);
  Sha256 &update(std::string_view data) { return update(as_bytes(data)); }
  // The digest of everything fed so far; the hasher then starts over empty.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
inline Sha256Digest hmac_sha256(std::string_view key, std::string_view data) {
  return hmac_sha256(as_bytes(key), as_bytes(data));
}

// Fills the buffer from the system's secure generator; a generator failure is an error.
Status fill_random(std::span<std::uint8_t> out);
Result<std::vector<std::uint8_t>> random_bytes(std::size_t count);

}  // namespace ostrel::support
