/*
 * Checks hex encoding and decoding in both directions: the encoder's lower-case output, the
 * decoder's tolerance of either case, its exact error texts, and a round trip over all 256 byte
 * values.
 */
#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::support {
namespace {

TEST(HexTest, EncodesLowerCase) {
  EXPECT_EQ(encode_hex(std::string_view("")), "");
  // The length is passed because the data starts with a zero byte, which would otherwise end the
  // string at once.
  EXPECT_EQ(encode_hex(std::string("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
  const std::vector<std::uint8_t> digest{0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(encode_hex(digest), "deadbeef");
}

TEST(HexTest, DecodesEitherCase) {
  for (const auto* text : {"deadBEEF", "DEADBEEF", "deadbeef"}) {
    auto r = decode_hex(text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  }
  auto empty = decode_hex("");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(HexTest, RefusesAnythingElse) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The length is checked before the characters: "00 11" has a bad character too, but its 5
  // characters are reported as odd, while the 4 of "00 1" get as far as offset 2.
  const Case cases[] = {
      {"abc", "odd number of hex digits: 3"},
      {"0x00", "invalid hex character at offset 1"},
      {"zz", "invalid hex character at offset 0"},
      {"00 11", "odd number of hex digits: 5"},
      {"00 1", "invalid hex character at offset 2"},
      {"0g", "invalid hex character at offset 1"},
      {"aa\n", "odd number of hex digits: 3"},
      {std::string("a\0", 2), "invalid hex character at offset 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_hex(c.text).error(), c.error) << c.text;
}

TEST(HexTest, RoundTripsEveryByte) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const auto text = encode_hex(all);
  EXPECT_EQ(text.size(), 512u);
  // Two digits per byte put byte 0x7f at offset 254. The three bytes from there cross the point
  // where a signed char turns negative.
  EXPECT_EQ(text.substr(0x7f * 2, 6), "7f8081");
  auto back = decode_hex(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, all);
}

}  // namespace
}  // namespace ostrel::support
