// Logs and records redacted as the bundle packs them: line by line with a
// private key followed across lines, JSON rewritten with its numbers as
// written, and what holds no secret left byte for byte.

#include "diagnostics/redacted_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json/json.hpp"

namespace ostrel::error_log {
namespace {

std::string redacted_log(const std::vector<std::string> &lines) {
  LogRedactor redactor;
  std::string out;
  for (const auto &line : lines) out += redactor.line(line);
  return out;
}

TEST(LogRedactor, FollowsAKeyAcrossLinesAndStopsWhereItEnds) {
  const std::string body1 = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC";
  const std::string body2 = "ZmFrZWtleWJvZHlsaW5lMnRlc3Q0NTY3ODkwYWJjZGVmZ2hpams";
  const std::string body3 = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2w";
  EXPECT_EQ(redacted_log({"timestamp=T key -----BEGIN PRIVATE KEY-----\n", "  " + body1 + "\n",
                          "Proc-Type: 4,ENCRYPTED\n", "\n", body2 + "\n",
                          "-----END PRIVATE KEY----- then -----BEGIN EC PRIVATE KEY-----\n",
                          body3 + "\n", "-----END EC PRIVATE KEY-----\n",
                          "timestamp=T after the key WithALongOrdinaryIdentifier\n"}),
            "timestamp=T key -----BEGIN PRIVATE KEY-----\n  <redacted>\nProc-Type: 4,ENCRYPTED\n\n"
            "<redacted>\n-----END PRIVATE KEY----- then -----BEGIN EC PRIVATE KEY-----\n"
            "<redacted>\n-----END EC PRIVATE KEY-----\n"
            "timestamp=T after the key WithALongOrdinaryIdentifier\n");
  // A line that is no key's ends a key whose end was never logged.
  EXPECT_EQ(redacted_log({"-----BEGIN PRIVATE KEY-----\n", body1 + "\n", "a line of words\n",
                          "NotAKeyLineButALongIdentifier\n"}),
            "-----BEGIN PRIVATE KEY-----\n<redacted>\na line of words\nNotAKeyLineButALongIdentifier\n");
}

TEST(RedactedLog, RewrittenJsonKeepsItsNumbersAsWritten) {
  const std::string line =
      R"({"n":18446744073709551617,"f":1.10,"e":-2.5E+3,"z":-0,"a":[0,[1e2]],"token":"t"})" "\r\n";
  EXPECT_EQ(redact_log_line(line),
            R"({"n":18446744073709551617,"f":1.10,"e":-2.5E+3,"z":-0,"a":[0,[1e2]],"token":"<redacted>"})"
            "\r\n");
  const std::string document = "{\n  \"list\": [1.50, {}],\n  \"password\": 7,\n  \"empty\": []\n}";
  EXPECT_EQ(redact_document(document),
            "{\n  \"list\": [\n    1.50,\n    {}\n  ],\n  \"password\": \"<redacted>\",\n"
            "  \"empty\": []\n}\n");
  // Nothing to hide: the very bytes, spacing and all.
  for (const std::string same : {R"({ "a" : 1.0 , "b":[ ] })" "\n", "[1E5]", "plain text\n"}) {
    EXPECT_EQ(redact_log_line(same), same);
    EXPECT_EQ(redact_document(same), same);
  }
}

}  // namespace
}  // namespace ostrel::error_log
