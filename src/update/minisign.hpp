#pragma once
// Minisign signatures: the text forms of a public key and of a signature
// file, and Ed25519 verification over the data (legacy "Ed") or over its
// BLAKE2b-512 hash (prehashed "ED"), with the global signature binding the
// trusted comment.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the data
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// "untrusted comment: …" then the base64 key line.
Result<PublicKey> parse_public_key(std::string_view text);

// Untrusted comment, signature line, "trusted comment: …", global signature line.
Result<Signature> parse_signature(std::string_view text);

// Fails when the key ids differ, or the signature or the global signature
// does not verify.
Status verify(const PublicKey &key, const Signature &signature, std::string_view data);

// The same check over data fed in pieces. A prehashed signature needs only the
// running BLAKE2b-512 state; the legacy form signs the data itself, so its
// pieces are kept until finish().
class StreamVerifier {
 public:
  // `size_hint`: the data's expected size, room kept for it in the legacy form.
  StreamVerifier(const PublicKey &key, const Signature &signature, std::size_t size_hint = 0);
  ~StreamVerifier();
  StreamVerifier(StreamVerifier &&) noexcept;
  StreamVerifier &operator=(StreamVerifier &&) = delete;

  void update(std::string_view piece);
  // As verify() over every piece given.
  Status finish();

 private:
  struct Hash;
  PublicKey key_;
  Signature signature_;
  std::unique_ptr<Hash> hash_;  // prehashed only
  std::string data_;            // legacy only
  bool hash_failed_ = false;
};

}  // namespace ostrel::minisign
