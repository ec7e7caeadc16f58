#include "diagnostics/error_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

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

TEST(ErrorLogRedaction, SensitiveKeys) {
  const std::pair<const char *, bool> cases[] = {
      {"X-Api-Key", true},     {"accessToken", true},   {"Authorization", true},
      {"set-cookie", true},    {"PASSWORD", true},      {"client_secret", true},
      {"apikey", true},        {"aws-credential", true}, {"api-key", true},
      {"message", false},      {"author", false},       {"key", false},
      {"tok-en", false},       {"", false},
  };
  for (const auto &[key, sensitive] : cases) EXPECT_EQ(is_sensitive_key(key), sensitive) << key;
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

TEST(ErrorLogRedaction, CredentialsInsideTexts) {
  struct Case {
    const char *text;
    const char *expected;
  };
  const Case cases[] = {
      {"GET /x?access_token=abc123&page=2 failed", "GET /x?access_token=<redacted>&page=2 failed"},
      {"Authorization: Bearer eyJ.abc-def", "Authorization: <redacted>"},
      {"sent bearer eyJ.abc_def= to host", "sent bearer <redacted> to host"},
      {"Cookie: sid=1; theme=dark\nnext", "Cookie: <redacted>\nnext"},
      {R"(body {"password":"hunter2","user":"a"})", R"(body {"password":"<redacted>","user":"a"})"},
      {"api-key = 'k e y' end", "api-key = '<redacted>' end"},
      {"token expired", "token expired"},
      {"the password is wrong", "the password is wrong"},
      {"plain text", "plain text"},
  };
  for (const auto &c : cases) EXPECT_EQ(scrub_text(c.text), c.expected) << c.text;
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
