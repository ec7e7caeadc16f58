/*
 * Checks account reads and token-limit resets in two layers: the builders of paths, URLs, headers
 * and errors are called directly, then whole calls run against an HTTPS server on loopback. The
 * fixture's handlers answer from a shared status and body and record each request they get. A test
 * therefore sets the answer, makes its call, and afterwards reads the record under the mutex.
 * Comparing the size of that record with the number of calls shows which calls were refused before
 * anything was sent.
 */
#include "network/gateway_account.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "support/time.hpp"
#include "testlib/https_fixture.hpp"

namespace ostrel::gateway_account {
namespace {

namespace json = support::json;
using namespace std::chrono_literals;

// The second URL of an entry is the one a reset may target, which is why gw.test and
// llm.dev.example pass in the reset tests. The "broken" entry holds text that is no URL, and the
// map orders it first; it must not keep the entries after it from matching.
std::map<std::string, service_environment::ServiceEndpoints> services() {
  return {{"dev", {"https://api.dev.example", "https://llm.dev.example", std::nullopt}},
          {"prod", {"https://api.example", "https://gw.test", std::nullopt}},
          {"broken", {"", "not a url", std::nullopt}}};
}

// Dereferences the parse result unchecked, so pass only literals that are valid RFC 3339.
std::chrono::system_clock::time_point at(const char *rfc3339) { return *support::parse_rfc3339(rfc3339); }

TEST(AccountQuery, Paths) {
  // The fraction .120 is written as .12 in the expected paths: trailing zeros are dropped.
  const auto now = at("2026-03-31T08:15:30.120Z");
  struct Case {
    std::string resource;
    std::optional<std::uint16_t> days;
    std::optional<std::string> group_by;
    std::string path;  // empty: invalid
  };
  // Credits takes neither a day count nor a grouping, while usage needs both. Days of 7, 30 and 90
  // pass and 14 does not; names are case-sensitive, so "Day" and "Credits" fail. The start is
  // whole days before now: 30 days back from 31 March is 1 March, and 90 days (31 in March, 28 in
  // February, 31 in January) is 31 December.
  const Case cases[] = {
      {"credits", std::nullopt, std::nullopt, "/v1/account/credits"},
      {"usage", 30, "model", "/v1/account/usage?from=2026-03-01T08:15:30.12Z&to=2026-03-31T08:15:30.12Z&group_by=model"},
      {"usage", 7, "day", "/v1/account/usage?from=2026-03-24T08:15:30.12Z&to=2026-03-31T08:15:30.12Z&group_by=day"},
      {"usage", 90, "day", "/v1/account/usage?from=2025-12-31T08:15:30.12Z&to=2026-03-31T08:15:30.12Z&group_by=day"},
      {"credits", 7, std::nullopt, ""},
      {"credits", std::nullopt, "day", ""},
      {"usage", 14, "day", ""},
      {"usage", 7, "Day", ""},
      {"usage", std::nullopt, "day", ""},
      {"usage", 7, std::nullopt, ""},
      {"Credits", std::nullopt, std::nullopt, ""},
  };
  // The ASSERT comes before error() or value() is read, so a wrong outcome ends the test instead
  // of reading the side that is not there.
  for (const auto &c : cases) {
    auto path = account_read_path(c.resource, c.days, c.group_by, now);
    if (c.path.empty()) {
      ASSERT_FALSE(path) << c.resource;
      EXPECT_EQ(path.error(), GatewayAccountCommandError::local("invalid_request", "Invalid account query"));
    } else {
      ASSERT_TRUE(path) << c.resource;
      EXPECT_EQ(path.value(), c.path);
    }
  }
  // On a whole second the fraction disappears together with its point.
  auto whole = account_read_path("usage", 7, "day", at("2026-03-31T08:15:30Z"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole.value(), "/v1/account/usage?from=2026-03-24T08:15:30Z&to=2026-03-31T08:15:30Z&group_by=day");
  // One nanosecond needs all nine digits, so a shorter fixed precision would lose it.
  auto nanos = account_read_path("usage", 7, "day", at("2026-03-31T08:15:30.000000001Z"));
  ASSERT_TRUE(nanos);
  EXPECT_NE(nanos.value().find("to=2026-03-31T08:15:30.000000001Z"), std::string::npos);
}

TEST(ResetRules, UrlAndHost) {
  struct Case {
    std::string url;
    std::string code;  // empty: allowed
  };
  // Port 443 is the https default and counts as no port, so it matches the listed gateway, while
  // 8443 does not. A listed host is still refused with a path, user, query or fragment, or over
  // http. Text that does not parse gets its own code, separate from a URL that parses but is not
  // listed.
  const Case cases[] = {
      {"https://gw.test/", ""},
      {"https://gw.test", ""},
      {"https://gw.test:443/", ""},
      {"https://llm.dev.example", ""},
      {"https://gw.test:8443/", "gateway_url_not_allowed"},
      {"https://gw.test/v1", "gateway_url_not_allowed"},
      {"http://gw.test/", "gateway_url_not_allowed"},
      {"https://user@gw.test/", "gateway_url_not_allowed"},
      {"https://gw.test/?q=1", "gateway_url_not_allowed"},
      {"https://gw.test/#f", "gateway_url_not_allowed"},
      {"https://other.test/", "gateway_url_not_allowed"},
      {"no url at all", "gateway_url_invalid"},
  };
  for (const auto &c : cases) {
    auto url = gateway_reset_url(c.url, services());
    if (c.code.empty()) {
      ASSERT_TRUE(url) << c.url;
      // The accepted base may end in a slash or not; both give the same reset path without a
      // doubled slash.
      EXPECT_EQ(url.value().path(), "/v1/account/token-limit-resets");
    } else {
      ASSERT_FALSE(url) << c.url;
      EXPECT_EQ(url.error().code, c.code) << c.url;
      // The refusal is made locally, so there is no HTTP status to report.
      EXPECT_FALSE(url.error().status);
    }
  }
}

TEST(ResetRules, Headers) {
  struct Case {
    std::string token;
    std::string key;
    std::string code;  // empty: accepted
    std::string message;
  };
  // A key of 128 characters passes and one of 129 fails, as does an empty one. A tab and non-ASCII
  // letters are allowed, a line feed and DEL are not. A token made only of blanks, the ideographic
  // space U+3000 included, counts as no login; a carriage return inside a token makes it invalid
  // instead.
  const Case cases[] = {
      {"tok", std::string(128, 'k'), "", ""},
      {"tok", "key\twith tab", "", ""},
      {"tok", "clé-ü", "", ""},
      {"tok", std::string(129, 'k'), "invalid_request", "Idempotency-Key is invalid"},
      {"tok", "", "invalid_request", "Idempotency-Key is invalid"},
      {"tok", "a\nb", "invalid_request", "Idempotency-Key is invalid"},
      {"tok", "a\x7f", "invalid_request", "Idempotency-Key is invalid"},
      {" \t\u3000", "k", "invalid_authentication", "Ostrel login is required"},
      {"to\rk", "k", "invalid_authentication", "Ostrel access token is invalid"},
      // The length is checked before the token's bytes.
      {"to\rk", "", "invalid_request", "Idempotency-Key is invalid"},
  };
  for (const auto &c : cases) {
    // The display name passed here opens the two token messages; the key message does not use it.
    auto headers = gateway_reset_headers(c.token, c.key, "Ostrel");
    if (c.code.empty()) {
      ASSERT_TRUE(headers) << c.key;
      // Both values go out as given, with nothing trimmed or escaped.
      EXPECT_EQ(headers.value(), (support::http::Headers{{"Authorization", "Bearer " + c.token}, {"idempotency-key", c.key}}));
    } else {
      ASSERT_FALSE(headers) << c.key;
      EXPECT_EQ(headers.error(), GatewayAccountCommandError::local(c.code, c.message)) << c.key;
    }
  }
}

TEST(GatewayHttpError, FromBody) {
  struct Case {
    long status;
    std::string body;
    std::string json;
  };
  // Code and message fall back separately. In the 500 case the code 7 is not a string and becomes
  // gateway_http_500, yet the empty message is a string and stays. Only the nested "error" object
  // is read, so a message at the top level changes nothing, and a body that is not JSON gives both
  // defaults.
  const Case cases[] = {
      {404, "<html>", R"({"message":"Gateway request failed","code":"gateway_http_404","status":404})"},
      {500, R"({"error":{"code":7,"message":""}})", R"({"message":"","code":"gateway_http_500","status":500})"},
      {429, R"({"error":{"code":"rate_limited","message":"Slow down"}})",
       R"({"message":"Slow down","code":"rate_limited","status":429})"},
      {400, R"({"message":"top level is ignored"})", R"({"message":"Gateway request failed","code":"gateway_http_400","status":400})"},
      {409, "", R"({"message":"Gateway request failed","code":"gateway_http_409","status":409})"},
  };
  // The comparison is on the written text, so the order message, code, status is checked too.
  for (const auto &c : cases) EXPECT_EQ(json::write_compact(gateway_http_error(c.status, c.body).to_json()), c.json);
  // An error raised locally keeps the status member and writes it as null, so readers find the
  // same three members in both kinds.
  EXPECT_EQ(json::write_compact(GatewayAccountCommandError::local("a", "b").to_json()),
            R"({"message":"b","code":"a","status":null})");
}

// The gateway on loopback. Reset URLs carry no port, so the test transport
// sends "https://gw.test/..." to the fixture's port.
class GatewayCalls : public ::testing::Test {
 protected:
  // The handlers are registered before start(), so the first request already finds them.
  GatewayCalls() : gateway("gw.test") {
    // Runs on the server's side, so the lock covers the record and the reading of status and body.
    // The request is copied because the reference lasts only for the handler's run.
    auto record = [this](const httplib::Request &req, httplib::Response &res) {
      std::lock_guard lock(mutex);
      seen.push_back(req);
      res.status = status;
      res.set_content(body, "application/json");
    };
    gateway.server().Get(R"(/v1/account/.*)", record);
    gateway.server().Post("/v1/account/token-limit-resets", record);
    gateway.start();
  }

  // Builds a fresh context on every call and reads the fixture's URL and port while doing so, so
  // the server has to be running at that point.
  GatewayContext context() {
    GatewayContext c;
    // Account paths begin with a slash, so the base must not end in one.
    std::string base = gateway.url("/");
    base.pop_back();
    c.llm_gateway = base;
    c.services = services();
    c.display_name = "Ostrel";
    c.ca_file = gateway.ca_file().string();
    c.resolve = {gateway.resolve_entry()};
    const std::string port = std::to_string(gateway.port());
    // The port is captured by value, so the transport does not refer back to the fixture.
    c.transport = [port](const support::http::ClientConfig &config, const support::http::Request &request,
                         const support::http::StreamHandler &handler) -> support::http::Outcome<support::http::ResponseHead> {
      support::http::Request moved = request;
      if (moved.url.starts_with("https://gw.test/")) moved.url.insert(std::string("https://gw.test").size(), ":" + port);
      auto client = support::http::Client::create(config);
      // A client that cannot be created is reported as a failed outcome, the same way as a failed
      // transfer.
      if (!client) return client.error();
      return client->stream(moved, handler);
    };
    return c;
  }

  std::mutex mutex;
  std::vector<httplib::Request> seen;
  int status = 200;
  std::string body = R"({"data":{"credits":5},"error":null})";
  // Declared last so that it is destroyed first: the handlers use the mutex, record, status and
  // body above, which must outlive the server.
  testlib::HttpsFixture gateway;
};

TEST_F(GatewayCalls, AccountAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string answer;  // compact JSON of the value, or of the error
    bool ok;
  };
  // A "data" member is unwrapped, even when it is null, and an answer without one is returned
  // whole. An "error" object makes the call fail even with status 200. A body that is not JSON is
  // gateway_data_invalid under 200, but under 404 the status decides. A 302 counts as a failure
  // like any other.
  const Case cases[] = {
      {200, R"({"data":{"credits":5},"error":null})", R"({"credits":5})", true},
      {200, R"({"credits":5})", R"({"credits":5})", true},
      {200, R"({"data":null})", "null", true},
      {200, R"([1,2])", "[1,2]", true},
      {200, R"({"error":{"code":"quota","message":"No quota"}})", R"({"message":"No quota","code":"quota","status":200})", false},
      {200, "not json", R"({"message":"Invalid Gateway response","code":"gateway_data_invalid","status":null})", false},
      {404, "not json", R"({"message":"Gateway request failed","code":"gateway_http_404","status":404})", false},
      {302, "", R"({"message":"Gateway request failed","code":"gateway_http_302","status":302})", false},
  };
  for (const auto &c : cases) {
    status = c.status;
    body = c.body;
    // The token has blanks around it but is not blank, so it passes the login check.
    auto got = get_gateway_account(context(), "credits", " tok ", std::nullopt, std::nullopt);
    ASSERT_EQ(got.ok(), c.ok) << c.body;
    EXPECT_EQ(json::write_compact(c.ok ? got.value() : got.error().to_json()), c.answer) << c.body;
  }
  std::lock_guard lock(mutex);
  // One request for each case: a failed answer is not tried again.
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].path, "/v1/account/credits");
  // Sent untrimmed (the peer's parser drops trailing blanks, as HTTP lets it).
  EXPECT_EQ(seen[0].get_header_value("Authorization"), "Bearer  tok");
}

TEST_F(GatewayCalls, UsageQueryKeysAndRefusalsBeforeAnyRequest) {
  auto c = context();
  // A fixed clock makes the from and to values predictable.
  c.now = [] { return at("2026-03-31T08:15:30Z"); };
  ASSERT_TRUE(get_gateway_account(c, "usage", "tok", 30, std::string("model")));
  auto blank = get_gateway_account(c, "usage", "  ", 30, std::string("model"));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), GatewayAccountCommandError::local("invalid_authentication", "Ostrel login is required"));
  auto invalid = get_gateway_account(c, "usage", "tok", 14, std::string("model"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Invalid account query");

  std::lock_guard lock(mutex);
  // Only the first call got through; the blank token and the 14 days were refused without a
  // request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/account/usage");
  EXPECT_EQ(seen[0].get_param_value("from"), "2026-03-01T08:15:30Z");
  EXPECT_EQ(seen[0].get_param_value("to"), "2026-03-31T08:15:30Z");
  EXPECT_EQ(seen[0].get_param_value("group_by"), "model");
}

TEST_F(GatewayCalls, UnreachableGatewayIsUnavailable) {
  auto c = context();
  // Stopped after context() has read the port, so the calls below aim at a port where the server
  // no longer listens.
  gateway.stop();
  auto got = get_gateway_account(c, "credits", "tok", std::nullopt, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), GatewayAccountCommandError::local("gateway_unavailable", "Gateway is temporarily unavailable"));
  auto reset = reset_gateway_token_limit(c, "https://gw.test/", "tok", "key-1");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().code, "gateway_unavailable");
  // An account read reports a token with a line feed as gateway_unavailable, whereas
  // gateway_reset_headers answers invalid_authentication for one with a carriage return.
  auto bad_token = get_gateway_account(c, "credits", "to\nk", std::nullopt, std::nullopt);
  ASSERT_FALSE(bad_token);
  EXPECT_EQ(bad_token.error().code, "gateway_unavailable");
}

TEST_F(GatewayCalls, ResetSendsTheHeadersAndMapsTheStatus) {
  // For a reset the success status is enough, so a body that is not JSON does no harm here.
  body = "whatever, not read";
  // The key holds a tab and the two UTF-8 bytes of é; both must arrive unchanged, as checked at
  // the end.
  auto ok = reset_gateway_token_limit(context(), "https://gw.test/", "tok", "key\t\xc3\xa9");
  ASSERT_TRUE(ok) << json::write_compact(ok.error().to_json());

  status = 409;
  body = R"({"error":{"code":"already_reset","message":"Already reset"}})";
  auto conflict = reset_gateway_token_limit(context(), "https://gw.test", "tok", "key-2");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(json::write_compact(conflict.error().to_json()),
            R"({"message":"Already reset","code":"already_reset","status":409})");

  // Refused by the URL rule before sending, which is why the record below holds two requests and
  // not three.
  auto refused = reset_gateway_token_limit(context(), "https://gw.test:8443/", "tok", "key-3");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "gateway_url_not_allowed");

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].get_header_value("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].get_header_value("idempotency-key"), "key\t\xc3\xa9");
  EXPECT_TRUE(seen[0].body.empty());
}

}  // namespace
}  // namespace ostrel::gateway_account
