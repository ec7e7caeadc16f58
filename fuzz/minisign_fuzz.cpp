// Minisign key and signature files. The target makes a key of its own at
// start and a valid signature of a fixed text; an input either is a
// signature file or, after a leading 'M', edits that valid file. Whatever
// verifies must carry exactly the signed values: only the untrusted comment
// and line ends may differ.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.hpp"
#include "support/base64.hpp"
#include "update/minisign.hpp"

namespace minisign = ostrel::minisign;

namespace {

constexpr std::string_view kData = "the package bytes";
constexpr std::string_view kTrusted = "timestamp:1700000000\tfile:package.zip";
constexpr minisign::KeyId kKeyId = {'f', 'u', 'z', 'z', 'k', 'e', 'y', '1'};

std::vector<std::uint8_t> sign(EVP_PKEY *key, std::string_view message) {
  std::vector<std::uint8_t> out(64);
  std::size_t length = out.size();
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx, out.data(), &length, reinterpret_cast<const unsigned char *>(message.data()),
                     message.size()) != 1)
    std::abort();
  EVP_MD_CTX_free(ctx);
  return out;
}

struct Signed {
  minisign::PublicKey key;
  std::string public_key_text;
  std::string signature_text;
  minisign::Signature expected;
};

// The key lives only in this process.
Signed make_signed() {
  EVP_PKEY *key = nullptr;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) std::abort();
  EVP_PKEY_CTX_free(ctx);

  Signed out;
  std::size_t length = out.key.key.size();
  EVP_PKEY_get_raw_public_key(key, out.key.key.data(), &length);
  out.key.key_id = kKeyId;
  std::vector<std::uint8_t> key_line{'E', 'd'};
  key_line.insert(key_line.end(), kKeyId.begin(), kKeyId.end());
  key_line.insert(key_line.end(), out.key.key.begin(), out.key.key.end());
  out.public_key_text = "untrusted comment: minisign public key\n" +
                        ostrel::support::encode_base64(key_line) + "\n";

  unsigned char digest[64];
  unsigned int digest_length = 0;
  EVP_Digest(kData.data(), kData.size(), digest, &digest_length, EVP_blake2b512(), nullptr);
  auto signature = sign(key, std::string_view(reinterpret_cast<char *>(digest), digest_length));
  std::string global_message(signature.begin(), signature.end());
  global_message += kTrusted;
  auto global = sign(key, global_message);
  EVP_PKEY_free(key);

  std::vector<std::uint8_t> line{'E', 'D'};
  line.insert(line.end(), kKeyId.begin(), kKeyId.end());
  line.insert(line.end(), signature.begin(), signature.end());
  out.signature_text = "untrusted comment: signature from the fuzz key\n" +
                       ostrel::support::encode_base64(line) + "\ntrusted comment: " +
                       std::string(kTrusted) + "\n" + ostrel::support::encode_base64(global) + "\n";
  out.expected.prehashed = true;
  out.expected.key_id = kKeyId;
  std::copy(signature.begin(), signature.end(), out.expected.signature.begin());
  out.expected.trusted_comment = kTrusted;
  std::copy(global.begin(), global.end(), out.expected.global_signature.begin());
  return out;
}

const Signed &fixture() {
  static const Signed s = [] {
    Signed made = make_signed();
    // The unedited file verifies, or the edits below prove nothing.
    auto parsed = minisign::parse_signature(made.signature_text);
    FUZZ_CHECK(parsed.ok() && minisign::verify(made.key, *parsed, kData).ok());
    auto key = minisign::parse_public_key(made.public_key_text);
    FUZZ_CHECK(key.ok() && key->key == made.key.key && key->key_id == made.key.key_id);
    return made;
  }();
  return s;
}

// Up to 8 edits: overwrite, insert or erase a byte.
std::string edited(const std::string &text, FuzzedDataProvider &input) {
  std::string out = text;
  for (int i = 0; i < 8 && input.remaining_bytes() > 0; ++i) {
    auto kind = input.ConsumeIntegralInRange<int>(0, 2);
    auto at = input.ConsumeIntegralInRange<std::size_t>(0, out.size());
    auto byte = static_cast<char>(input.ConsumeIntegral<std::uint8_t>());
    if (kind == 0 && at < out.size()) out[at] = byte;
    if (kind == 1) out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), byte);
    if (kind == 2 && at < out.size()) out.erase(at, 1);
  }
  return out;
}

void check_signature(const std::string &text) {
  const Signed &s = fixture();
  auto signature = minisign::parse_signature(text);
  if (!signature) return;
  if (!minisign::verify(s.key, *signature, kData)) return;
  FUZZ_CHECK(signature->prehashed == s.expected.prehashed);
  FUZZ_CHECK(signature->key_id == s.expected.key_id);
  FUZZ_CHECK(signature->signature == s.expected.signature);
  FUZZ_CHECK(signature->trusted_comment == s.expected.trusted_comment);
  FUZZ_CHECK(signature->global_signature == s.expected.global_signature);
  // Other data never verifies under the same signature.
  FUZZ_CHECK(!minisign::verify(s.key, *signature, "other bytes"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto text = ostrel::fuzz::text_of(data, size);
  if (!text.empty() && text.front() == 'M') {
    FuzzedDataProvider input(data + 1, size - 1);
    check_signature(edited(fixture().signature_text, input));
    if (auto key = minisign::parse_public_key(edited(fixture().public_key_text, input))) {
      // A key that differs in any byte rejects the valid signature.
      auto valid = minisign::parse_signature(fixture().signature_text).value();
      bool same = key->key == fixture().key.key && key->key_id == fixture().key.key_id;
      FUZZ_CHECK(minisign::verify(*key, valid, kData).ok() == same);
    }
    return 0;
  }
  check_signature(std::string(text));
  if (auto key = minisign::parse_public_key(text))
    FUZZ_CHECK(!minisign::verify(*key, minisign::parse_signature(fixture().signature_text).value(), kData) ||
               key->key == fixture().key.key);
  return 0;
}
