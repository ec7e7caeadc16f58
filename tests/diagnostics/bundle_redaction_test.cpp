// Secrets planted in every kind of log and record the bundle collects never
// reach its zip.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/bundle_fixture.hpp"

namespace ostrel::feedback_diagnostics {
namespace {

using namespace bundle_testing;

constexpr const char *kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyLTEifQ.c2VjcmV0LXNpZ25hdHVyZQ";

// Texts that hold a secret, each marked "s3cr3t" (the JWT aside).
const std::vector<std::string> &secret_texts() {
  static const std::vector<std::string> texts = {
      "Authorization: Bearer s3cr3t-bearer-header",
      "retrying with bearer s3cr3t-bearer-word",
      "GET https://api.example/contacts?refresh_token=s3cr3t-refresh&access_token=s3cr3t-access&page=2",
      "proxy https://bob:s3cr3t-userinfo@proxy.example:3128/",
      std::string("session restored from ") + kJwt,
      "Set-Cookie: sid=s3cr3t-cookie; Path=/",
      "sessionId=s3cr3t-session-id",
      "x-auth: s3cr3t-x-auth",
      "GET https://b.example/o?X-Amz-Credential=s3cr3t-amz-cred&X-Amz-Signature=s3cr3t-amz-sig",
      "GET https://a.example/b?sv=2022&sig=s3cr3t-sas-sig&se=2026",
      R"(body {"client_secret":"s3cr3t-in-text-json"})",
  };
  return texts;
}

// Keys whose values are secrets: the first release's list and the newer ones.
const std::vector<std::string> &secret_keys() {
  static const std::vector<std::string> keys = {
      "api_key", "apiKey", "Authorization", "cookie",    "password",   "secret",
      "token",   "accessToken", "credential", "sessionId", "x-auth", "private_key",
      "X-Amz-Signature"};
  return keys;
}

std::string value_for(const std::string &key) { return "s3cr3t-key-" + key; }

std::string json_line(const char *time_key, const char *time, json::Value fields) {
  fields[time_key] = time;
  return json::write_compact(fields) + "\n";
}

// One JSON log: a line per secret text, one per secret key, nested secrets.
std::string json_log(const char *time_key, const char *time) {
  std::string out;
  for (const auto &text : secret_texts())
    out += json_line(time_key, time, {{"message", text}, {"keep", "visible-1"}});
  for (const auto &key : secret_keys())
    out += json_line(time_key, time, {{"details", {{key, value_for(key)}}}});
  out += json_line(time_key, time,
                   {{"request", {{"headers", {{"Authorization", "Basic czNjcjN0LWJhc2lj"}}}}},
                    {"list", json::Value::array({{{"name", "Cookie"}, {"value", "s3cr3t-har"}}})}});
  return out;
}

// One text log of "timestamp=" lines.
std::string text_log(const char *time) {
  std::string out;
  for (const auto &text : secret_texts()) out += std::string("timestamp=") + time + " " + text + "\n";
  for (const auto &key : secret_keys())
    out += std::string("timestamp=") + time + " " + key + "=" + value_for(key) + " keep=visible-2\n";
  return out;
}

TEST_F(BundleTest, NoSecretOfAnyShapeReachesTheZip) {
  const auto recent = kNow - hours(1);
  const char *time = "2026-03-01T11:00:00Z";
  put(home() / "20260301-error.log", json_log("timestamp", time), recent);
  put(home() / "avatar" / "contacts-ui-2026-03-01-10-00-00.log", json_log("time", time), recent);
  put(home() / "avatar" / "veltan-avatar-2026-03-01-10-00-00.log", text_log(time), recent);
  put(profile() / "native/xdg-data/opencode/log" / "run.log", text_log(time), recent);
  json::Value startup = {{"code", "SERVER_START_FAILED"},
                         {"apiKey", "s3cr3t-startup-apikey"},
                         {"env", {{"OPENAI_API_KEY", "s3cr3t-startup-env"}, {"HOME", "/home/u"}}},
                         {"stderr", secret_texts()}};
  for (const auto &key : secret_keys()) startup["config"][key] = value_for(key);
  put(profile() / "startup-error.json", json::write_pretty(startup), kNow - hours(2));

  auto bundle = collect();
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  auto entries = read_zip(bundle->bytes);
  const std::vector<std::string> expected_entries = {
      "avatar/contacts-ui-2026-03-01-10-00-00.log", "avatar/veltan-avatar-2026-03-01-10-00-00.log",
      "desktop/20260301-error.log", "manifest.json", "opencode/run.log", "server/startup-error.json"};
  std::vector<std::string> names;
  for (const auto &[name, entry] : entries) names.push_back(name);
  ASSERT_EQ(names, expected_entries);
  for (const auto &[name, entry] : entries) {
    EXPECT_EQ(entry.content.find("s3cr3t"), std::string::npos) << name << ":\n" << entry.content;
    EXPECT_EQ(entry.content.find("czNjcjN0"), std::string::npos) << name;
    EXPECT_EQ(entry.content.find(kJwt), std::string::npos) << name;
    if (name != "manifest.json") {
      EXPECT_NE(entry.content.find("<redacted>"), std::string::npos) << name;
    }
  }
  // What is no secret stays, and every line is still there.
  EXPECT_NE(entries["desktop/20260301-error.log"].content.find("visible-1"), std::string::npos);
  EXPECT_NE(entries["opencode/run.log"].content.find("keep=visible-2"), std::string::npos);
  auto snapshot = json::parse(entries["server/startup-error.json"].content);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ((*snapshot)["code"], "SERVER_START_FAILED");
  EXPECT_EQ((*snapshot)["env"]["HOME"], "/home/u");
  EXPECT_EQ((*snapshot)["apiKey"], "<redacted>");

  const auto manifest = manifest_of(*bundle);
  EXPECT_NE(manifest["redaction"].get<std::string>().find("<redacted>"), std::string::npos);
  for (const auto &file : manifest["selected"]) {
    if (file["timeBasis"] == "fileModifiedTime") continue;
    const std::string path = file["path"];
    EXPECT_EQ(file["retainedBytes"], entries[path].content.size()) << path;
    EXPECT_EQ(file["discardedLines"], 0) << path;
  }
}

TEST_F(BundleTest, EntriesThatAreNotTextStayOut) {
  const auto recent = kNow - hours(1);
  put(profile() / "startup-error.json", std::string("{\"a\":\"\0\"}", 9), kNow - hours(2));
  put(home() / "avatar" / "contacts-ui-2026-03-01-10-00-00.log",
      record("2026-03-01T11:00:00Z") + "\tat frame \xff\xfe token=s3cr3t\n", recent);
  put(home() / "avatar" / "agent-run-2026-03-01-10-00-00.log", record("2026-03-01T11:00:00Z"),
      recent);
  auto bundle = collect();
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  const auto manifest = manifest_of(*bundle);
  std::map<std::string, std::string> skipped;
  for (const auto &skip : manifest["skipped"]) skipped[skip["path"]] = skip["reason"];
  EXPECT_EQ(skipped, (std::map<std::string, std::string>{
                         {"avatar/contacts-ui-2026-03-01-10-00-00.log", "not_redactable"},
                         {profile_rel() + "/startup-error.json", "not_redactable"}}));
  ASSERT_EQ(manifest["selected"].size(), 1u);
  EXPECT_EQ(manifest["selected"][0]["path"], "avatar/agent-run-2026-03-01-10-00-00.log");
}

}  // namespace
}  // namespace ostrel::feedback_diagnostics
