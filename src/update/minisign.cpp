/*
 * Parses minisign keys and signatures and verifies data against them, with OpenSSL for Ed25519 and
 * libsodium for BLAKE2b. The parsers check line count, prefixes and decoded sizes before they copy
 * fixed offsets into the structs. Whole data and streamed data both end in check_signatures(),
 * which gets either the data itself or its 64-byte digest, as the signature's prehashed flag says.
 * A StreamVerifier takes its pieces in order through update() and gives its answer once, in
 * finish().
 */
#include "update/minisign.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "support/base64.hpp"

namespace ostrel::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Lines without their "\r\n" or "\n" ends; trailing empty lines dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\n\nb\n\n" gives "a", ""
  // and "b": an empty line in the middle is kept and counts towards the parsers' line totals.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The exact size test is what lets the callers index and copy at fixed offsets without further
// bounds checks.
Result<support::Bytes> decode_line(std::string_view line, std::size_t size, const char *what) {
  auto bytes = support::decode_base64(line);
  if (!bytes || bytes->size() != size) return fail(std::string("invalid ") + what);
  return std::move(*bytes);
}

struct PkeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};

// `sig` must point at 64 bytes. An OpenSSL error gives the same false as a signature that does not
// match.
bool ed25519_verify(const std::array<std::uint8_t, 32> &key, const std::uint8_t *sig,
                    const std::uint8_t *data, std::size_t size) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; OpenSSL offers it only through the
  // one-shot EVP_DigestVerify().
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, data, size) == 1;
}

// BLAKE2b through libsodium: its vectorised code hashes a large package about
// a tenth faster than OpenSSL's portable one. sodium_init picks that code once.
bool sodium_ready() {
  // sodium_init() answers 0 the first time, 1 when already done and -1 on failure, hence the >= 0.
  static const bool ready = [] { return ::sodium_init() >= 0; }();
  return ready;
}

// The signature over the data (or its digest), then the global signature
// over the signature and the trusted comment.
Status check_signatures(const PublicKey &key, const Signature &signature,
                        const std::uint8_t *signed_data, std::size_t size) {
  if (key.key_id != signature.key_id) return fail("signature made with another key");
  if (!ed25519_verify(key.key, signature.signature.data(), signed_data, size))
    return fail("signature does not match the data");
  // The signed message is the 64 signature bytes followed directly by the comment text, so a
  // 20-character comment gives 84 bytes. Another order or a separator would make every check fail.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, signature.global_signature.data(), global.data(), global.size()))
    return fail("trusted comment signature does not match");
  return ok();
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("invalid public key");
  auto bytes = OSTREL_TRY(decode_line(lines[1], 42, "public key"));
  if (bytes[0] != 'E' || bytes[1] != 'd') return fail("unsupported public key algorithm");
  PublicKey key;
  // The 42 bytes are 2 of algorithm, 8 of key id (2 to 9) and 32 of key (10 to 41).
  std::copy_n(bytes.begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes.begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("invalid signature");
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  auto bytes = OSTREL_TRY(decode_line(lines[1], 74, "signature"));
  Signature sig;
  if (bytes[0] == 'E' && bytes[1] == 'd')
    sig.prehashed = false;
  else if (bytes[0] == 'E' && bytes[1] == 'D')
    sig.prehashed = true;
  else
    return fail("unsupported signature algorithm");
  std::copy_n(bytes.begin() + 2, 8, sig.key_id.begin());
  std::copy_n(bytes.begin() + 10, 64, sig.signature.begin());
  // The prefix is cut off because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = OSTREL_TRY(decode_line(lines[3], 64, "global signature"));
  std::copy(global.begin(), global.end(), sig.global_signature.begin());
  return sig;
}

Status verify(const PublicKey &key, const Signature &signature, std::string_view data) {
  if (signature.prehashed) {
    StreamVerifier verifier(key, signature);
    verifier.update(data);
    return verifier.finish();
  }
  // The legacy form signs the data itself: checked in place, not copied.
  return check_signatures(key, signature, reinterpret_cast<const std::uint8_t *>(data.data()),
                          data.size());
}

// Defined here so that the header needs no libsodium include.
struct StreamVerifier::Hash {
  crypto_generichash_blake2b_state state;
};

StreamVerifier::StreamVerifier(const PublicKey &key, const Signature &signature,
                               std::size_t size_hint)
    : key_(key), signature_(signature) {
  if (!signature_.prehashed) {
    data_.reserve(size_hint);
    return;
  }
  hash_ = std::make_unique<Hash>();
  // A constructor has no result to return, so a failed start is remembered and reported by
  // finish(). The hash takes no key and gives 64 bytes.
  hash_failed_ = !sodium_ready() ||
                 crypto_generichash_blake2b_init(&hash_->state, nullptr, 0, 64) != 0;
}

// Defaulted here, where Hash is complete, because unique_ptr needs the full type to delete it.
StreamVerifier::~StreamVerifier() = default;
StreamVerifier::StreamVerifier(StreamVerifier &&) noexcept = default;

void StreamVerifier::update(std::string_view piece) {
  if (!signature_.prehashed) {
    data_.append(piece);
    return;
  }
  // After one failure later pieces are skipped, since a digest with a gap could not match.
  if (!hash_failed_ &&
      crypto_generichash_blake2b_update(&hash_->state,
                                        reinterpret_cast<const unsigned char *>(piece.data()),
                                        piece.size()) != 0)
    hash_failed_ = true;
}

// Finalising ends the BLAKE2b state, so call this once, after the last piece.
Status StreamVerifier::finish() {
  if (!signature_.prehashed)
    return check_signatures(key_, signature_, reinterpret_cast<const std::uint8_t *>(data_.data()),
                            data_.size());
  std::array<std::uint8_t, 64> digest{};
  if (hash_failed_ ||
      crypto_generichash_blake2b_final(&hash_->state, digest.data(), digest.size()) != 0)
    return fail("BLAKE2b-512 unavailable");
  return check_signatures(key_, signature_, digest.data(), digest.size());
}

}  // namespace ostrel::minisign
