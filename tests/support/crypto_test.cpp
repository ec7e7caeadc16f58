/*
 * Checks SHA-256 and HMAC-SHA-256 against known results and the random byte source by its
 * statistical behaviour. Expected digests are written in lower-case hex, so the computed ones pass
 * through the hex helper before comparison. The hashing tests share one table of cases, used both
 * for one-shot calls and for the incremental hasher.
 */
#include "support/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ostrel::support {
namespace {

// Puts the high four bits first and keeps leading zeros, so 0x0b becomes "0b" and a 32-byte digest
// is 64 characters long.
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

struct DigestCase {
  std::string name;
  std::string input;
  std::string digest;
};

// The table is built on first use and then shared by reference. The finish test reads rows 0
// (empty) and 1 ("abc") by index, so new rows belong at the end.
const std::vector<DigestCase> &sha256_cases() {
  static const std::vector<DigestCase> cases = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million_a", repeat('a', 1'000'000),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"embedded_nul", std::string("a\0b", 3),
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  return cases;
}

TEST(Sha256, OneShotMatchesKnownVectors) {
  for (const auto &c : sha256_cases()) {
    EXPECT_EQ(hex(sha256(c.input)), c.digest) << c.name;
    // The same content as a byte vector must hash like the text.
    std::vector<std::uint8_t> bytes(c.input.begin(), c.input.end());
    EXPECT_EQ(hex(sha256(bytes)), c.digest) << c.name << " (bytes)";
  }
}

TEST(Sha256, TextWithNulIsHashedWholeNotToTheNul) {
  std::string text("a\0b", 3);
  EXPECT_NE(sha256(text), sha256(std::string_view("a")));
  EXPECT_EQ(sha256(text),
            Sha256().update("a").update(std::string_view("\0", 1)).update("b").finish());
}

TEST(Sha256, IncrementalEqualsOneShotAtEverySplitPoint) {
  // 200 bytes crosses the 64-byte block boundary several times.
  std::string data;
  // Since 37 is odd, the 200 values are distinct modulo 256, so a piece that is lost, repeated or
  // out of order changes the data.
  for (int i = 0; i < 200; ++i) data += static_cast<char>(i * 37 + 11);
  Sha256Digest expected = sha256(data);
  std::string_view view(data);
  // The pieces are [0, a), [a, b) and [b, end). Some are empty, as when a equals b, and some end
  // exactly on a block boundary, as with a = 63 and b = 128.
  for (std::size_t a = 0; a <= view.size(); a += 7) {
    for (std::size_t b = a; b <= view.size(); b += 13) {
      Sha256 hasher;
      hasher.update(view.substr(0, a)).update(view.substr(a, b - a)).update(view.substr(b));
      ASSERT_EQ(hasher.finish(), expected) << "split at " << a << ", " << b;
    }
  }
}

TEST(Sha256, FinishStartsOverEmptyAndMovedHasherKeepsState) {
  Sha256 hasher;
  hasher.update("ab");
  // The move happens in the middle of a message, so the "ab" already taken in has to travel with
  // it for the "abc" digest to come out.
  Sha256 moved = std::move(hasher);
  moved.update("c");
  EXPECT_EQ(hex(moved.finish()), sha256_cases()[1].digest);
  // No update lies between the two finish calls, so the second must give the digest of empty
  // input.
  EXPECT_EQ(hex(moved.finish()), sha256_cases()[0].digest);
}

std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t value) {
  return std::vector<std::uint8_t>(n, value);
}

// HMAC hashes a key longer than the 64-byte block before use and pads a shorter one with zeros;
// the 131-byte keys cover the first path and the others the second.
TEST(HmacSha256, MatchesRfc4231Vectors) {
  std::vector<std::uint8_t> key4;
  for (std::uint8_t i = 1; i <= 25; ++i) key4.push_back(i);
  struct Case {
    const char *name;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    const char *mac;
  };
  auto text = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const std::vector<Case> cases = {
      {"tc1", bytes_of(20, 0x0b), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"tc2", text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"tc3", bytes_of(20, 0xaa), bytes_of(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"tc4", key4, bytes_of(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"tc6_long_key", bytes_of(131, 0xaa),
       text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"tc7_long_key_and_data", bytes_of(131, 0xaa),
       text("This is a test using a larger than block-size key and a larger than block-size data. "
            "The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"empty_key_and_data",
       {},
       {},
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto &c : cases) EXPECT_EQ(hex(hmac_sha256(c.key, c.data)), c.mac) << c.name;
  // The text overload must agree with the byte overload on the same input, which is row 1 of the
  // table, so that row has to stay in place.
  EXPECT_EQ(hex(hmac_sha256("Jefe", "what do ya want for nothing?")), cases[1].mac);
}

TEST(RandomBytes, GivesTheRequestedLengthAndDiffersBetweenCalls) {
  for (std::size_t n : {0u, 1u, 32u, 4096u}) {
    auto bytes = random_bytes(n);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes->size(), n);
  }
  // 32 random bytes repeat with probability 2^-256; all-zero output means the buffer was not
  // filled.
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, std::vector<std::uint8_t>(32, 0));
}

TEST(RandomBytes, FillCoversTheWholeBuffer) {
  // Every byte position must take several values over a few fills; a short fill leaves zeros.
  std::vector<std::set<std::uint8_t>> seen(1000);
  std::vector<std::uint8_t> buffer(1000);
  for (int round = 0; round < 8; ++round) {
    // Clearing before each round keeps an unfilled byte at zero every time, instead of letting an
    // earlier round's value stand in for it.
    std::fill(buffer.begin(), buffer.end(), 0);
    ASSERT_TRUE(fill_random(buffer).ok());
    for (std::size_t i = 0; i < buffer.size(); ++i) seen[i].insert(buffer[i]);
  }
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_GT(seen[i].size(), 1u) << "byte " << i;
}

}  // namespace
}  // namespace ostrel::support
