#include "support/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <new>
#include <stdexcept>
#include <string>

#include "support/sys_error.hpp"

namespace ostrel::support {
namespace {

// SHA-256 over EVP fails only when OpenSSL itself is broken or out of memory:
// not a state a working build reaches, so it is not an error value.
[[noreturn]] void openssl_fault(const char *what) {
  throw std::runtime_error(std::string("OpenSSL ") + what + " failed");
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    openssl_fault("SHA-256");
  return digest;
}

struct Sha256::Context {
  struct Free {
    void operator()(EVP_MD_CTX *ctx) const noexcept { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md;
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {
  ctx_->md.reset(EVP_MD_CTX_new());
  if (!ctx_->md) throw std::bad_alloc();
  if (EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr) != 1) openssl_fault("SHA-256 init");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256 &&) noexcept = default;
Sha256 &Sha256::operator=(Sha256 &&) noexcept = default;

Sha256 &Sha256::update(std::span<const std::uint8_t> data) {
  if (!data.empty() && EVP_DigestUpdate(ctx_->md.get(), data.data(), data.size()) != 1)
    openssl_fault("SHA-256 update");
  return *this;
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_->md.get(), digest.data(), &length) != 1 || length != digest.size())
    openssl_fault("SHA-256 final");
  if (EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr) != 1) openssl_fault("SHA-256 init");
  return digest;
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  // HMAC() refuses a null key pointer even for an empty key.
  static const std::uint8_t empty = 0;
  Sha256Digest mac{};
  unsigned int length = 0;
  if (key.size() > static_cast<std::size_t>(INT_MAX)) openssl_fault("HMAC key size");
  const std::uint8_t *key_data = key.empty() ? &empty : key.data();
  const std::uint8_t *msg = data.empty() ? &empty : data.data();
  if (HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), msg, data.size(), mac.data(),
           &length) == nullptr ||
      length != mac.size())
    openssl_fault("HMAC-SHA-256");
  return mac;
}

// The kernel's generator, which OpenSSL's own seeds from: a page's nonce at
// start-up then needs no OpenSSL set-up (its configuration, providers and
// generators are several megabytes of the idle host).
Status fill_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("secure random generator failed: " + errno_text(errno));
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  OSTREL_TRY(fill_random(bytes));
  return bytes;
}

}  // namespace ostrel::support
