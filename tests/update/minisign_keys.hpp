/*
 * Makes a throwaway Ed25519 key in memory and writes its public key and detached signatures as
 * minisign text, so that tests can check real signatures. The constructor generates the key pair;
 * the const methods then build text from it, and both signatures in a signature file come from the
 * one private signing helper. The _b64 forms wrap that whole text, whose second line is already
 * base64, in base64 once more.
 */
#pragma once
// A minisign key pair made at test time with OpenSSL, and signatures in the
// minisign text form. No private key is ever written to the tree.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/base64.hpp"

namespace ostrel::testing_minisign {

class TestKey {
 public:
  // Two keys made with the default id share the id but not the key pair, so a test can tell a bad
  // signature from an id mismatch.
  explicit TestKey(std::array<std::uint8_t, 8> key_id = {1, 2, 3, 4, 5, 6, 7, 8})
      : key_id_(key_id) {
    EVP_PKEY *raw = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &raw) != 1)
      throw std::runtime_error("ed25519 keygen");
    EVP_PKEY_CTX_free(ctx);
    pkey_.reset(raw);
  }

  // The public-key file text.
  std::string public_key_text() const {
    std::array<std::uint8_t, 32> pub{};
    std::size_t len = pub.size();
    EVP_PKEY_get_raw_public_key(pkey_.get(), pub.data(), &len);
    // The key line packs 2 + 8 + 32 = 42 bytes: algorithm tag, key id, raw key.
    std::vector<std::uint8_t> line{'E', 'd'};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), pub.begin(), pub.end());
    std::string id_hex;
    for (auto b : key_id_)
      id_hex += "0123456789ABCDEF"[b >> 4], id_hex += "0123456789ABCDEF"[b & 15];
    return "untrusted comment: minisign public key " + id_hex + "\n" +
           support::encode_base64(line) + "\n";
  }
  // Base64 of the public-key file, as the configuration and the identity hold it.
  std::string public_key_b64() const { return support::encode_base64(public_key_text()); }

  // The signature file text for data.
  std::string signature_text(std::string_view data, bool prehashed = true,
                             std::string trusted = "timestamp:1 file:package") const {
    std::string signed_data(data);
    // The prehashed form signs the 64-byte BLAKE2b-512 digest in place of the data. The tag below
    // records the choice: ED for prehashed, Ed for raw data.
    if (prehashed) {
      unsigned char digest[64];
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr);
      signed_data.assign(reinterpret_cast<char *>(digest), n);
    }
    auto sig = sign(signed_data);
    std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // The second signature covers the 64 signature bytes and then the trusted comment without its
    // prefix, so the comment cannot change on its own.
    std::string global_data(sig.begin(), sig.end());
    global_data += trusted;
    auto global = sign(global_data);
    return "untrusted comment: signature\n" + support::encode_base64(line) +
           "\ntrusted comment: " + trusted + "\n" +
           support::encode_base64(std::span<const std::uint8_t>(global)) + "\n";
  }
  std::string signature_b64(std::string_view data, bool prehashed = true) const {
    return support::encode_base64(signature_text(data, prehashed));
  }

 private:
  std::vector<std::uint8_t> sign(std::string_view data) const {
    std::vector<std::uint8_t> sig(64);
    std::size_t len = sig.size();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest, hence the null type, and signs in one call instead of by
    // updates.
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey_.get()) != 1 ||
        EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char *>(data.data()),
                       data.size()) != 1)
      throw std::runtime_error("ed25519 sign");
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  struct Free {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
  };
  std::array<std::uint8_t, 8> key_id_;
  std::unique_ptr<EVP_PKEY, Free> pkey_;
};

}  // namespace ostrel::testing_minisign
