// Secrets planted in every kind of log and record the bundle collects never
// reach its zip; ordinary text reaches it as written; a line that is not
// text costs that line alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/bundle_fixture.hpp"
#include "diagnostics/secret_shapes.hpp"

namespace ostrel::feedback_diagnostics {
namespace {

using namespace bundle_testing;
using namespace std::string_literals;
namespace shapes = error_log::testing;

constexpr const char *kTime = "2026-03-01T11:00:00Z";

std::string json_line(const char *time_key, json::Value fields) {
  fields[time_key] = kTime;
  return json::write_compact(fields) + "\n";
}

// One JSON log: a line per secret text (as a message, under a neutral key
// and inside a list), one per secret key, and header shapes.
std::string json_log(const char *time_key) {
  std::string out;
  for (const auto &row : shapes::secret_texts())
    out += json_line(time_key, {{"message", row.text}, {"keep", "visible-1"}});
  for (const auto &row : shapes::secret_texts())
    out += json_line(time_key, {{"context", {{"note", row.text}, {"args", {"x", row.text}}}}});
  for (const auto &key : shapes::secret_keys())
    out += json_line(time_key, {{"details", {{key, shapes::secret_value_for(key)}}}});
  out += json_line(time_key,
                   {{"request", {{"headers", {{"Authorization", "Basic czNjcjN0LWJhc2lj"}}}}},
                    {"list", json::Value::array({{{"name", "Cookie"}, {"value", "s3cr3t-har"}}})}});
  return out;
}

// A text continued on indented lines, as a stack or a key is logged.
std::string continued(std::string text) {
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 3))
    text.replace(at, 1, "\n  ");
  return text;
}

// One text log of "timestamp=" lines.
std::string text_log() {
  std::string out;
  for (const auto &row : shapes::secret_texts())
    out += std::string("timestamp=") + kTime + " " + continued(row.text) + "\n";
  for (const auto &key : shapes::secret_keys())
    out += std::string("timestamp=") + kTime + " " + key + "=" + shapes::secret_value_for(key) +
           " keep=visible-2\n";
  return out;
}

// The secrets a bundle must not hold.
std::vector<std::string> all_secrets() {
  std::vector<std::string> out = {"czNjcjN0", "s3cr3t-har"};
  for (const auto &row : shapes::secret_texts())
    out.insert(out.end(), row.secrets.begin(), row.secrets.end());
  for (const auto &key : shapes::secret_keys()) out.push_back(shapes::secret_value_for(key));
  return out;
}

class BundleRedaction : public BundleTest {
 protected:
  // Plants every log kind, and `startup` as the start-up record.
  void plant(const std::string &startup) {
    const auto recent = kNow - hours(1);
    put(home() / "20260301-error.log", json_log("timestamp"), recent);
    put(home() / "avatar" / "contacts-ui-2026-03-01-10-00-00.log", json_log("time"), recent);
    put(home() / "avatar" / "agent-run-2026-03-01-10-00-00.log", text_log(), recent);
    put(profile() / "native/xdg-data/opencode/log" / "run.log", text_log(), recent);
    put(profile() / "startup-error.json", startup, kNow - hours(2));
  }

  void expect_no_secret(const std::map<std::string, Entry> &entries) {
    const std::vector<std::string> expected_entries = {
        "avatar/agent-run-2026-03-01-10-00-00.log", "avatar/contacts-ui-2026-03-01-10-00-00.log",
        "desktop/20260301-error.log", "manifest.json", "opencode/run.log",
        "server/startup-error.json"};
    std::vector<std::string> names;
    for (const auto &[name, entry] : entries) names.push_back(name);
    ASSERT_EQ(names, expected_entries);
    for (const auto &[name, entry] : entries) {
      for (const auto &secret : all_secrets())
        EXPECT_EQ(entry.content.find(secret), std::string::npos)
            << name << " holds " << secret << ":\n" << entry.content;
      if (name != "manifest.json") {
        EXPECT_NE(entry.content.find("<redacted>"), std::string::npos) << name;
      }
    }
  }
};

TEST_F(BundleRedaction, NoSecretOfAnyShapeReachesTheZip) {
  json::Value startup = {{"code", "SERVER_START_FAILED"},
                         {"apiKey", "s3cr3t-startup-apikey"},
                         {"env", {{"OPENAI_API_KEY", "s3cr3t-startup-env"}, {"HOME", "/home/u"}}},
                         {"stderr", json::Value::array()}};
  for (const auto &row : shapes::secret_texts()) startup["stderr"].push_back(row.text);
  for (const auto &key : shapes::secret_keys()) startup["config"][key] = shapes::secret_value_for(key);
  plant(json::write_pretty(startup));

  auto bundle = collect();
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  auto entries = read_zip(bundle->bytes);
  expect_no_secret(entries);
  for (const auto &[name, entry] : entries)
    EXPECT_EQ(entry.content.find("s3cr3t-startup"), std::string::npos) << name;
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
    EXPECT_EQ(file["unparsedLines"], 0) << path;
  }
}

TEST_F(BundleRedaction, NoSecretOfAnyShapeReachesTheZipFromATextRecord) {
  std::string startup = "start-up failed\n";
  for (const auto &row : shapes::secret_texts()) startup += row.text + "\n";
  for (const auto &key : shapes::secret_keys())
    startup += key + ": " + shapes::secret_value_for(key) + "\n";
  plant(startup);
  auto bundle = collect();
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  auto entries = read_zip(bundle->bytes);
  expect_no_secret(entries);
  EXPECT_EQ(entries["server/startup-error.json"].content.rfind("start-up failed\n", 0), 0u);
}

TEST_F(BundleTest, OrdinaryTextsReachTheZipAsWritten) {
  const auto recent = kNow - hours(1);
  std::string text_log, json_log, expected_json;
  for (const auto &text : shapes::ordinary_texts()) {
    text_log += std::string("timestamp=") + kTime + " " + text + "\n";
    json_log += json_line("time", {{"message", text}});
  }
  // Counters, numbers as written (even past 64 bits) and URLs with ports,
  // in a line that must be rewritten for its token.
  const std::string numbers =
      R"({"time":"2026-03-01T11:00:00Z","usage":{"prompt_tokens":512,"total_tokens":640},)"
      R"("id":18446744073709551617,"ratio":1.10,"big":1E5,"neg":-0,"deep":[[2.50e-3]],)"
      R"("url":"https://localhost:8443/a","token":"s3cr3t-line-token"})" "\n";
  json_log += numbers;
  put(profile() / "native/xdg-data/opencode/log" / "run.log", text_log, recent);
  put(home() / "avatar" / "contacts-ui-2026-03-01-10-00-00.log", json_log, recent);
  put(profile() / "startup-error.json",
      "{\n  \"code\": \"X\",\n  \"elapsed\": 1.50,\n  \"pid\": 18446744073709551617,\n"
      "  \"token\": \"s3cr3t-doc-token\"\n}\n",
      kNow - hours(2));

  auto bundle = collect();
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  auto entries = read_zip(bundle->bytes);
  EXPECT_EQ(entries["opencode/run.log"].content, text_log);
  const std::string rewritten =
      R"({"time":"2026-03-01T11:00:00Z","usage":{"prompt_tokens":512,"total_tokens":640},)"
      R"("id":18446744073709551617,"ratio":1.10,"big":1E5,"neg":-0,"deep":[[2.50e-3]],)"
      R"("url":"https://localhost:8443/a","token":"<redacted>"})" "\n";
  EXPECT_EQ(entries["avatar/contacts-ui-2026-03-01-10-00-00.log"].content,
            json_log.substr(0, json_log.size() - numbers.size()) + rewritten);
  EXPECT_EQ(entries["server/startup-error.json"].content,
            "{\n  \"code\": \"X\",\n  \"elapsed\": 1.50,\n  \"pid\": 18446744073709551617,\n"
            "  \"token\": \"<redacted>\"\n}\n");
}

TEST_F(BundleTest, ALineThatIsNotTextCostsThatLineAlone) {
  const auto recent = kNow - hours(1);
  const std::string before = std::string("timestamp=") + kTime + " before\n";
  const std::string after = std::string("timestamp=") + kTime + " after\n";
  const std::string nul_line = "timestamp=2026-03-01T11:00:00Z a\0b token=s3cr3t-nul\n"s;
  const std::string cut_line = "timestamp=2026-03-01T11:00:00Z cut \xE2\x82 token=s3cr3t-cut\n";
  put(profile() / "native/xdg-data/opencode/log" / "run.log",
      before + nul_line + "  continued \0 line\n"s + after, recent);
  put(profile() / "native/xdg-data/opencode/log" / "cut.log", before + cut_line + after, recent);
  put(home() / "avatar" / "contacts-ui-2026-03-01-10-00-00.log",
      record(kTime) + "\tat frame \xff\xfe token=s3cr3t\n" + record(kTime, "next"), recent);
  put(profile() / "startup-error.json", "{\"a\":\"\0\"}"s, kNow - hours(2));

  auto bundle = collect();
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  auto entries = read_zip(bundle->bytes);
  EXPECT_EQ(entries["opencode/run.log"].content, before + after);
  EXPECT_EQ(entries["opencode/cut.log"].content, before + after);
  EXPECT_EQ(entries["avatar/contacts-ui-2026-03-01-10-00-00.log"].content,
            record(kTime) + record(kTime, "next"));
  const auto manifest = manifest_of(*bundle);
  std::map<std::string, json::Value> selected;
  for (const auto &file : manifest["selected"]) selected[file["path"]] = file;
  EXPECT_EQ(selected["opencode/run.log"]["unparsedLines"], 2);
  EXPECT_EQ(selected["opencode/run.log"]["retainedLines"], 2);
  EXPECT_EQ(selected["opencode/cut.log"]["unparsedLines"], 1);
  EXPECT_EQ(selected["avatar/contacts-ui-2026-03-01-10-00-00.log"]["unparsedLines"], 1);
  // A start-up record is one document: one that is not text stays out whole.
  std::map<std::string, std::string> skipped;
  for (const auto &skip : manifest["skipped"]) skipped[skip["path"]] = skip["reason"];
  EXPECT_EQ(skipped, (std::map<std::string, std::string>{
                         {profile_rel() + "/startup-error.json", "not_redactable"}}));
}

}  // namespace
}  // namespace ostrel::feedback_diagnostics
