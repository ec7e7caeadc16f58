/*
 * Issues signed runtime tickets and takes them apart again to check signature, claim order, claim
 * values and failure texts. A ticket goes through split() into its dot-separated parts,
 * decode_text() turns a part back into JSON text, and keys_of() exposes the order of the claims.
 * The signature is recomputed with OpenSSL rather than with the project's own code. The tests
 * share only the constant secret, so they can run in any order.
 */
#include "server/runtime_ticket.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <set>

#include "support/base64.hpp"
#include "support/json/json.hpp"

namespace ostrel::runtime_auth {
namespace {

namespace json = support::json;
using testing::ElementsAre;
using testing::MatchesRegex;

// Also valid base64url, which lets the first test decode it and prove that the decoded bytes are
// not the signing key.
const std::string kSecret = "q8Jz4C1mR0n6VvY3aQkP7sT9wLbX2eHdGfU5iNoK-_AyZtWcMjBrElSxDpIgOhFu";

std::vector<std::string> split(const std::string &ticket) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = ticket.find('.', start);
    // At the last part dot is npos, so the count is far larger than what remains and substr stops
    // at the end of the text. "a.b.c" gives three parts, and an empty ticket gives one empty part.
    parts.push_back(ticket.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// A failed decode is reported with a non-fatal EXPECT because ASSERT cannot be used in a function
// that returns a value; the caller carries on with an empty string.
std::string decode_text(const std::string &part) {
  auto bytes = support::decode_base64url(part);
  EXPECT_TRUE(bytes.ok()) << part;
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// HMAC-SHA-256 straight from OpenSSL, independent of the code under test.
std::vector<std::uint8_t> openssl_hmac(const std::string &key, const std::string &data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char *>(data.data()), data.size(), out, &length);
  // Only the bytes HMAC reported are copied: 32 for SHA-256, although the buffer has room for the
  // largest digest.
  return {out, out + length};
}

std::vector<std::string> keys_of(const json::Value &object) {
  std::vector<std::string> keys;
  for (const auto &item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(RuntimeTicket, VerifiesAndCarriesTheClaims) {
  // The extra 900 ms show that iat is cut down to whole seconds: rounding would give 1767225601.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)) +
                   std::chrono::milliseconds(900);
  auto ticket = issue_ticket(kSecret, TicketRequest{}, now);
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  auto parts = split(*ticket);
  ASSERT_EQ(parts.size(), 3u);
  // The pattern leaves out '=', '+' and '/', so padding or the plain base64 alphabet fails here.
  for (const auto &part : parts) EXPECT_THAT(part, MatchesRegex("[A-Za-z0-9_-]+"));

  // Keyed by the secret's text as stored, over "<header>.<claims>".
  auto signature = support::decode_base64url(parts[2]);
  ASSERT_TRUE(signature.ok());
  EXPECT_EQ(*signature, openssl_hmac(kSecret, parts[0] + "." + parts[1]));
  auto decoded_key = support::decode_base64url(kSecret);
  ASSERT_TRUE(decoded_key.ok());
  EXPECT_NE(*signature, openssl_hmac(std::string(decoded_key->begin(), decoded_key->end()),
                                     parts[0] + "." + parts[1]));

  EXPECT_EQ(decode_text(parts[0]), R"({"alg":"HS256","typ":"JWT"})");
  auto claims = json::parse(decode_text(parts[1]));
  ASSERT_TRUE(claims.ok()) << claims.error();
  // With a default request the session claims are absent altogether, not present as null.
  EXPECT_THAT(keys_of(*claims), ElementsAre("iss", "aud", "sub", "jti", "iat", "exp"));
  EXPECT_EQ((*claims)["iss"], "veltan-host");
  EXPECT_EQ((*claims)["aud"], "veltan-runtime");
  EXPECT_EQ((*claims)["sub"], "desktop-host");
  // 22 characters of 6 bits hold 16 bytes without padding.
  EXPECT_THAT((*claims)["jti"].get<std::string>(), MatchesRegex("[A-Za-z0-9_-]{22}"));
  EXPECT_EQ((*claims)["iat"], 1767225600);
  // Five minutes after iat: 1767225600 + 300.
  EXPECT_EQ((*claims)["exp"], 1767225900);
}

TEST(RuntimeTicket, SessionClaimsNormalizedAndInOrder) {
  TicketRequest request;
  request.subject = "  desktop-host\n";
  request.session_id = " s-1 ";
  // Blank after trimming, so no claim for it appears in the key list below.
  request.active_team_id = "  ";
  request.session_epoch = 7;
  request.team_ids = std::vector<std::string>{" t1", "", "  ", "t2 "};
  auto ticket = issue_ticket(kSecret, request);
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  auto claims = json::parse(decode_text(split(*ticket)[1]));
  ASSERT_TRUE(claims.ok());
  EXPECT_THAT(keys_of(*claims), ElementsAre("iss", "aud", "sub", "sid", "session_epoch", "team_ids",
                                            "jti", "iat", "exp"));
  EXPECT_EQ((*claims)["sub"], "desktop-host");
  EXPECT_EQ((*claims)["sid"], "s-1");
  EXPECT_EQ((*claims)["session_epoch"], 7);
  EXPECT_EQ((*claims)["team_ids"], json::Value::parse(R"(["t1","t2"])"));

  // A list that ends up empty is left out like an absent one.
  request.team_ids = std::vector<std::string>{" ", ""};
  auto without = issue_ticket(kSecret, request);
  ASSERT_TRUE(without.ok());
  EXPECT_FALSE(json::parse(decode_text(split(*without)[1]))->contains("team_ids"));
}

TEST(RuntimeTicket, Failures) {
  TicketRequest blank;
  blank.subject = " \t";
  // A blank subject is an error, while the untouched default yields "desktop-host".
  EXPECT_EQ(issue_ticket(kSecret, blank).error(), "Missing runtime ticket subject");
  auto before_epoch = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  EXPECT_THAT(issue_ticket(kSecret, TicketRequest{}, before_epoch).error(),
              testing::StartsWith("System clock is before Unix epoch: "));
}

TEST(RuntimeTicket, FreshIdEachTime) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    auto ticket = issue_ticket(kSecret, TicketRequest{});
    ASSERT_TRUE(ticket.ok());
    ids.insert((*json::parse(decode_text(split(*ticket)[1])))["jti"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST(RuntimeTicket, Normalizers) {
  EXPECT_EQ(normalize_string("  a b \n"), "a b");
  EXPECT_EQ(normalize_string(" \t\r\n"), std::nullopt);
  EXPECT_EQ(normalize_string(""), std::nullopt);
  // Order and duplicates survive: "b " and " b" both become "b" and both stay.
  EXPECT_THAT(normalize_team_ids({"b ", " ", "a", "", " b"}), ElementsAre("b", "a", "b"));
}

}  // namespace
}  // namespace ostrel::runtime_auth
