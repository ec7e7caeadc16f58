#include "diagnostics/error_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "diagnostics/secret_shapes.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::error_log {
namespace {

namespace json = support::json;
using testlib::TempDir;

ErrorLogPayload payload_of(const char *text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  auto payload = read_error_log_payload(*parsed);
  EXPECT_TRUE(payload.ok()) << payload.error();
  return *payload;
}

// Sets TZ for the test's life so local dates are predictable.
class ScopedTz {
 public:
  explicit ScopedTz(const char *tz) {
    if (const char *old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    old_.empty() ? ::unsetenv("TZ") : ::setenv("TZ", old_.c_str(), 1);
    ::tzset();
  }

 private:
  std::string old_;
};

TEST(ErrorLogTruncate, KeepsUpTo16000CharactersAndCountsTheRest) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string a16000(16000, 'a');
  // "é" is two bytes but one character.
  std::string e16000;
  for (int i = 0; i < 16000; ++i) e16000 += "\xC3\xA9";
  const Case cases[] = {
      {a16000, a16000},
      {a16000 + "b", a16000 + "...<truncated 1 chars>"},
      {a16000 + "bcd", a16000 + "...<truncated 3 chars>"},
      {e16000, e16000},
      {e16000 + "\xC3\xA9\xC3\xA9", e16000 + "...<truncated 2 chars>"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(truncate_text(c.text), c.expected) << c.text.size();
}

// The line append_error_log writes for `payload`, read back.
json::Value appended_line(const ErrorLogPayload &payload) {
  TempDir dir;
  auto answer = append_command(dir.path(), payload);
  EXPECT_TRUE(answer.ok()) << answer.error();
  if (!answer.ok()) return {};
  auto line = json::parse(testlib::read_file((*answer)["path"].get<std::string>()));
  EXPECT_TRUE(line.ok()) << line.error();
  return line.ok() ? *line : json::Value();
}

TEST(ErrorLogRedaction, SensitiveKeysThroughAppend) {
  const std::pair<const char *, bool> cases[] = {
      // The first release's words.
      {"X-Api-Key", true}, {"accessToken", true}, {"Authorization", true}, {"set-cookie", true},
      {"PASSWORD", true}, {"client_secret", true}, {"apikey", true}, {"aws-credential", true},
      {"api-key", true}, {"refresh_token", true},
      // Session ids, private keys, custom auth headers, URL signatures.
      {"sessionId", true}, {"session_id", true}, {"JSESSIONID", true}, {"PHPSESSID", true},
      {"x-auth", true}, {"X-Auth-Key", true}, {"private_key", true}, {"privateKey", true},
      {"X-Amz-Signature", true}, {"X-Goog-Signature", true}, {"Signature", true},
      {"passwd", true}, {"auth", true}, {"sig", true},
      // Not secrets.
      {"message", false}, {"author", false}, {"authority", false}, {"oauth_provider", false},
      {"key", false}, {"tok-en", false}, {"signal", false}, {"design", false},
      {"X-Amz-SignedHeaders", false}, {"X-Amz-Date", false}, {"", false},
  };
  for (const auto &[key, sensitive] : cases) {
    EXPECT_EQ(is_sensitive_key(key), sensitive) << key;
    ErrorLogPayload payload{"web", {}, {}, "m", {}, {}, {}, json::Value::object()};
    (*payload.details)[key] = "v4lue";
    const json::Value line = appended_line(payload);
    EXPECT_EQ(line["details"][key], sensitive ? "<redacted>" : "v4lue") << key;
  }
}

TEST(ErrorLogRedaction, NestedValuesOfSensitiveKeysOfAnyType) {
  auto value = json::parse(R"({
    "X-Api-Key": "k1", "accessToken": {"nested": 1}, "list": [{"password": [1, 2]}],
    "deep": {"deeper": {"Cookie": null, "ok": "plain"}}, "count": 3, "flag": true
  })");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(json::write_sorted_compact(sanitize_value(*value)),
            R"({"X-Api-Key":"<redacted>","accessToken":"<redacted>","count":3,)"
            R"("deep":{"deeper":{"Cookie":"<redacted>","ok":"plain"}},"flag":true,)"
            R"("list":[{"password":"<redacted>"}]})");
}

TEST(ErrorLogRedaction, HeaderListsInPairsAndNameValueObjects) {
  auto value = json::parse(R"({"headers": [["Authorization", "Bearer abc"], ["Accept", "x"]],
    "har": [{"name": "Cookie", "value": "sid=1"}, {"name": "Accept", "value": "y"}]})");
  ASSERT_TRUE(value.ok());
  const std::string out = json::write_sorted_compact(sanitize_value(*value));
  EXPECT_EQ(out, R"({"har":[{"name":"Cookie","value":"<redacted>"},{"name":"Accept","value":"y"}],)"
                 R"("headers":[["Authorization","<redacted>"],["Accept","x"]]})");
}

TEST(ErrorLogRedaction, SecretsInsideTextsThroughAppend) {
  struct Case {
    const char *text;
    const char *expected;
  };
  const Case cases[] = {
      // Values after sensitive names and the credentials of auth schemes.
      {"GET /x?access_token=abc123&page=2 failed", "GET /x?access_token=<redacted>&page=2 failed"},
      {"GET /cb?refresh_token=r1&access_token=a1", "GET /cb?refresh_token=<redacted>&access_token=<redacted>"},
      {"Authorization: Bearer eyJ.abc-def", "Authorization: <redacted>"},
      {"sent bearer eyJ.abc_def= to host", "sent bearer <redacted> to host"},
      {"proxy said Basic dXNlcjpwdw==", "proxy said Basic <redacted>"},
      {"Cookie: sid=1; theme=dark\nnext", "Cookie: <redacted>\nnext"},
      {R"(body {"password":"hunter2","user":"a"})", R"(body {"password":"<redacted>","user":"a"})"},
      {R"(key {"private_key": "-----BEGIN KEY-----"})", R"(key {"private_key": "<redacted>"})"},
      {"api-key = 'k e y' end", "api-key = '<redacted>' end"},
      {"sessionId=abc123; path=/", "sessionId=<redacted>; path=/"},
      {"x-auth: s3cr3t", "x-auth: <redacted>"},
      // Signed URLs: the signature and credential go, the rest stays.
      {"GET https://b.example/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIA%2F20260301"
       "&X-Amz-Date=20260301T000000Z&X-Amz-SignedHeaders=host&X-Amz-Signature=abcdef0123 403",
       "GET https://b.example/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=<redacted>"
       "&X-Amz-Date=20260301T000000Z&X-Amz-SignedHeaders=host&X-Amz-Signature=<redacted> 403"},
      {"https://a.example/c/b?sv=2022-11-02&sig=abc%3D&se=2026", "https://a.example/c/b?sv=2022-11-02&sig=<redacted>&se=2026"},
      // Passwords in URL credentials; a user name alone stays.
      {"GET https://bob:pw@host/ failed", "GET https://bob:<redacted>@host/ failed"},
      {"via http://:pw@proxy:3128", "via http://:<redacted>@proxy:3128"},
      {"git+ssh://me:p%40ss@h/x.git", "git+ssh://me:<redacted>@h/x.git"},
      {"https://bob@host/ and mail bob@host", "https://bob@host/ and mail bob@host"},
      {"https://host:8080/path", "https://host:8080/path"},
      // Bare JSON Web Tokens.
      {"got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl back", "got <redacted> back"},
      {"(eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.)", "(<redacted>)"},
      {"eyJ is how a JWT starts; eyJabc.def.ghi is too short", "eyJ is how a JWT starts; eyJabc.def.ghi is too short"},
      // Nothing to hide.
      {"token expired", "token expired"},
      {"the password is wrong", "the password is wrong"},
      {"session expired at 10:00", "session expired at 10:00"},
      {"plain text", "plain text"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(scrub_text(c.text), c.expected) << c.text;
    ErrorLogPayload payload{"web", {}, {}, c.text, json::Value(c.text), {}, {}, {}};
    const json::Value line = appended_line(payload);
    EXPECT_EQ(line["message"], c.expected) << c.text;
    EXPECT_EQ(line["error"], c.expected) << c.text;
  }
}

// The whole file append_error_log writes for `payload`.
std::string appended_file(const ErrorLogPayload &payload) {
  TempDir dir;
  auto answer = append_command(dir.path(), payload);
  EXPECT_TRUE(answer.ok()) << answer.error();
  if (!answer.ok()) return {};
  return testlib::read_file((*answer)["path"].get<std::string>());
}

TEST(ErrorLogRedaction, EverySecretShapeThroughAppend) {
  for (const auto &row : testing::secret_texts()) {
    ErrorLogPayload payload{"web", {}, {}, row.text, json::Value(row.text), {}, {},
                            json::Value{{"note", row.text}, {"list", {"x", row.text}}}};
    const std::string file = appended_file(payload);
    for (const auto &secret : row.secrets)
      EXPECT_EQ(file.find(secret), std::string::npos) << row.shape << ": " << file;
    EXPECT_NE(file.find("<redacted>"), std::string::npos) << row.shape;
  }
}

TEST(ErrorLogRedaction, EverySecretKeyThroughAppend) {
  for (const auto &key : testing::secret_keys()) {
    const std::string value = testing::secret_value_for(key);
    ErrorLogPayload payload{"web", {}, {}, key + "=" + value, {}, {}, {},
                            json::Value{{"nested", {{key, value}}}, {"list", {{{key, {value}}}}}}};
    const std::string file = appended_file(payload);
    EXPECT_EQ(file.find(value), std::string::npos) << key << ": " << file;
  }
}

TEST(ErrorLogRedaction, OrdinaryTextsComeThroughAsWritten) {
  for (const auto &text : testing::ordinary_texts()) {
    ErrorLogPayload payload{"web", {}, {}, text, json::Value(text), {}, {},
                            json::Value{{"note", text}}};
    const json::Value line = appended_line(payload);
    EXPECT_EQ(line["message"], text);
    EXPECT_EQ(line["error"], text);
    EXPECT_EQ(line["details"]["note"], text);
  }
  // Counters named after tokens keep their numbers; a token's number does not.
  auto details = json::parse(R"({"usage":{"prompt_tokens":512,"completionTokens":128,)"
                             R"("token_count":7,"max-tokens":4096},"token":12345,)"
                             R"("argv":["cli","--max-tokens",2048,"--token",99]})");
  ASSERT_TRUE(details.ok());
  ErrorLogPayload payload{"web", {}, {}, "m", {}, {}, {}, *details};
  EXPECT_EQ(json::write_compact(appended_line(payload)["details"]),
            R"({"argv":["cli","--max-tokens",2048,"--token","<redacted>"],"token":"<redacted>",)"
            R"("usage":{"completionTokens":128,"max-tokens":4096,"prompt_tokens":512,"token_count":7}})");
}

TEST(ErrorLogPayloadReader, NullCountsAsAbsent) {
  const std::pair<const char *, const char *> cases[] = {
      {R"({"source":null,"message":"m"})", "missing field `source`"},
      {R"({"source":"s","message":null})", "missing field `message`"},
      {R"({"message":"m"})", "missing field `source`"},
      {R"([null,null,null,"m"])", "missing field `source`"},
      {R"(["s",null,null,null])", "missing field `message`"},
      {R"({"source":1,"message":"m"})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto &[text, error] : cases) {
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(read_error_log_payload(*parsed).error(), error) << text;
  }
  auto optional_nulls = json::parse(R"({"source":"s","component":null,"level":null,"message":"m",)"
                                    R"("error":null,"request":null,"response":null,"details":null})");
  ASSERT_TRUE(optional_nulls.ok());
  auto payload = read_error_log_payload(*optional_nulls);
  ASSERT_TRUE(payload.ok()) << payload.error();
  EXPECT_FALSE(payload->component || payload->level || payload->error || payload->details);
}

TEST(ErrorLogEntry, TopLevelValuesAreNeverReplacedWhole) {
  auto payload = payload_of(
      R"({"source":"web","message":"m","error":"token expired","request":{"token":"t"},)"
      R"("response":[1,"x"],"details":"secret"})");
  auto entry = entry_object(payload, "T");
  EXPECT_EQ(entry["error"], "token expired");
  EXPECT_EQ(entry["details"], "secret");
  EXPECT_EQ(entry["request"]["token"], "<redacted>");
  EXPECT_EQ(entry["response"], json::parse(R"([1,"x"])").value());
}

TEST(ErrorLogAppend, WritesOneSortedLinePerReportInTheLocalDaysFile) {
  ScopedTz tz("UTC-14");  // 14 hours ahead of UTC
  TempDir dir;
  const auto home = dir / "a" / "b";
  // 2026-03-01T12:30:00Z is 2026-03-02T02:30:00+14:00.
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(12) +
                   std::chrono::minutes(30);
  auto first = append_error_log_to_home(home, payload_of(R"({"source":"ui","message":"boom"})"), now);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, home / "20260302-error.log");
  auto second = append_error_log_to_home(
      home,
      payload_of(R"({"source":"s","component":"c","level":"warn","message":"m","details":{"a":1}})"),
      now);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);

  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(testlib::read_file(*first),
            R"({"level":"error","message":"boom","pid":)" + pid +
                R"(,"source":"ui","timestamp":"2026-03-02T02:30:00+14:00"})" "\n"
                R"({"component":"c","details":{"a":1},"level":"warn","message":"m","pid":)" +
                pid + R"(,"source":"s","timestamp":"2026-03-02T02:30:00+14:00"})" "\n");
}

TEST(ErrorLogAppend, CommandAnswersOkAndPathOrTheWrappedError) {
  TempDir dir;
  const auto payload = payload_of(R"({"source":"ui","message":"boom"})");
  auto answer = append_command(dir.path(), payload);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(json::write_compact(*answer).substr(0, 18), R"({"ok":true,"path":)");
  EXPECT_TRUE(std::filesystem::is_regular_file((*answer)["path"].get<std::string>()));

  EXPECT_EQ(append_command(fail("Cannot locate the user directory"), payload).error(),
            "Cannot locate the user directory");

  testlib::write_file(dir / "file", "x");
  auto blocked = append_command(dir / "file" / "home", payload);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("failed to append Ostrel error log: ", 0), 0u) << blocked.error();
}

}  // namespace
}  // namespace ostrel::error_log
