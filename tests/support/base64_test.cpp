/*
 * Checks the standard and URL-safe base64 codecs against fixed vectors, exact refusal messages and
 * round trips. A decoder gives either bytes or an error text, so the tests assert success before
 * they read the bytes. The refusal tables also fix the order of the checks: a wrong length is
 * reported before a bad character.
 */
#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::support {
namespace {

// Copies by iterators, so NUL bytes are kept and the two-NUL vector is compared at its full
// length.
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The URL-safe form carries no padding. The bytes fb ff bf split into the six-bit values 62, 63,
// 62, 63, which are the two characters the alphabets disagree on: "+/+/" against "-_-_".
struct Vector {
  std::string plain;
  std::string standard;
  std::string url_safe;
};

// RFC 4648 section 10, plus bytes whose encodings differ between the alphabets.
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
    {std::string("\0\0", 2), "AAA=", "AAA"},
};

TEST(Base64Test, EncodesAndDecodesVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(encode_base64(v.plain), v.standard);
    EXPECT_EQ(encode_base64url(v.plain), v.url_safe);
    auto standard = decode_base64(v.standard);
    ASSERT_TRUE(standard.ok()) << v.standard << ": " << standard.error();
    EXPECT_EQ(text_of(*standard), v.plain);
    auto url = decode_base64url(v.url_safe);
    ASSERT_TRUE(url.ok()) << v.url_safe << ": " << url.error();
    EXPECT_EQ(text_of(*url), v.plain);
  }
}

// An empty error means the text must decode.
struct Refusal {
  std::string text;
  std::string error;
};

TEST(Base64Test, StandardRefusesNonCanonicalText) {
  EXPECT_TRUE(decode_base64("QQ==").ok());
  // The last character before padding has unused low bits that must be zero. Q is 16 (010000) and
  // leaves four zero bits, while R is 17 (010001) and does not. With one padding character two
  // bits are unused, so I (001000) passes but J and K fail.
  const Refusal cases[] = {
      {"QR==", "invalid base64 trailing bits at offset 1"},
      {"QUI=", ""},
      {"QUJ=", "invalid base64 trailing bits at offset 2"},
      {"QUK=", "invalid base64 trailing bits at offset 2"},
      {"QQ", "invalid base64 length 2"},
      {"QUI", "invalid base64 length 3"},
      {"Q", "invalid base64 length 1"},
      {"QQ=", "invalid base64 length 3"},
      {"Q===", "invalid base64 character at offset 1"},
      {"====", "invalid base64 character at offset 0"},
      {"QQ==QQ==", "invalid base64 character at offset 2"},
      {"Zm9v\nYmFy", "invalid base64 length 9"},
      {"Zm9v\r\nYg", "invalid base64 character at offset 4"},
      {"Zm9v\r\nYg==", "invalid base64 length 10"},
      {"Zm9vYmFy\n", "invalid base64 length 9"},
      {" Zm9", "invalid base64 character at offset 0"},
      {"-_-_", "invalid base64 character at offset 0"},
      {"Zm9=Yg==", "invalid base64 character at offset 3"},
      {std::string("Zm\0v", 4), "invalid base64 character at offset 2"},
      {"Zm9\xc3", "invalid base64 character at offset 3"},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.text);
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Base64Test, UrlSafeRefusesPaddingAndOtherAlphabet) {
  // Lengths 1 and 5 are refused because a single leftover character carries six bits, less than a
  // byte. Lengths of 2 or 3 over a multiple of four are valid here, so "Zm9" gets as far as its
  // trailing bits.
  const Refusal cases[] = {
      {"QQ==", "invalid base64 character at offset 2"},
      {"Zm8=", "invalid base64 character at offset 3"},
      {"QR", "invalid base64 trailing bits at offset 1"},
      {"Zm9", "invalid base64 trailing bits at offset 2"},
      {"Q", "invalid base64 length 1"},
      {"Zm9vY", "invalid base64 length 5"},
      {"+/+/", "invalid base64 character at offset 0"},
      {"Zm9v\n", "invalid base64 length 5"},
      {"Zm9v Yg", "invalid base64 character at offset 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64url(c.text).error(), c.error) << c.text;
}

TEST(Base64Test, EveryByteValueRoundTripsInEveryPosition) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  // Each length modulo 3, so every byte lands in every position of a group.
  for (std::size_t shift = 0; shift < 3; ++shift) {
    // Dropping 0, 1 or 2 leading bytes gives lengths 256, 255 and 254, which leave remainders 1, 0
    // and 2 and so end in each kind of final group.
    Bytes bytes(all.begin() + static_cast<long>(shift), all.end());
    const auto url = encode_base64url(bytes);
    EXPECT_EQ(url.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    auto back = decode_base64url(url);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, bytes);
    const auto standard = encode_base64(bytes);
    EXPECT_EQ(standard.size() % 4, 0u);
    auto back_standard = decode_base64(standard);
    ASSERT_TRUE(back_standard.ok()) << back_standard.error();
    EXPECT_EQ(*back_standard, bytes);
  }
}

TEST(Base64Test, PreviewIdShape) {
  // 32 random bytes become 43 URL-safe characters without padding.
  const Bytes id(32, 0xff);
  EXPECT_EQ(encode_base64url(id).size(), 43u);
  // 48 bytes are 16 whole groups, hence 64 characters. 16 bytes are five groups and one byte over,
  // hence 20 + 2 = 22.
  EXPECT_EQ(encode_base64url(Bytes(48, 0)).size(), 64u);
  EXPECT_EQ(encode_base64url(Bytes(16, 0)).size(), 22u);
}

}  // namespace
}  // namespace ostrel::support
