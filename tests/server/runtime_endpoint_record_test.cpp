/*
 * Checks the endpoint record in two stages, first reading JSON into typed fields and then
 * validating their values, and afterwards the same path starting from a file. The tests begin with
 * the record from valid_record and edit single fields, so an outcome can be traced to the edit.
 * validate_json joins the two stages for values in memory, while the ReadEndpoint fixture writes
 * text to the store's endpoint file and calls read_endpoint. An absent file is a successful answer
 * with no record; unreadable, malformed or invalid contents are errors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "server/runtime_control_store.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::runtime_control_store {
namespace {

namespace json = support::json;
using testing::HasSubstr;
using testing::StartsWith;

// Parsed anew on each call, so edits by one case cannot reach another. Some fields depend on each
// other: base_url has to repeat host and port, so changing the port alone makes the record
// invalid. The digest mixes upper and lower case on purpose of the rule that both are accepted.
json::Value valid_record() {
  return json::Value::parse(R"({
    "record_version": "v2", "runtime_id": "rt-1", "pid": 4242, "owner": "desktop",
    "transport": "loopback_http", "host": "127.0.0.1", "port": 8123,
    "base_url": "http://127.0.0.1:8123", "auth_scheme": "runtime_ticket",
    "auth_ref": "runtime-auth.json",
    "runtime_bundle_sha256": "sha256:00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF",
    "process_identity": {"startMarker": "1767225600.042117", "executable": "/opt/rt/bin/rt",
                         "commandLine": "/opt/rt/bin/rt serve"},
    "started_at": "2026-03-01T08:15:30Z", "updated_at": "2026-03-01T08:15:31.25Z"
  })");
}

Status validate_json(const json::Value &value) {
  auto record = read_endpoint_record(value);
  // The prefix keeps a reading failure from being mistaken for a validation text in the exact
  // comparisons below.
  if (!record) return fail("read: " + record.error());
  return validate_endpoint_record(*record);
}

TEST(RuntimeEndpointRecord, ValidRecordsPass) {
  // Covers what a record may vary: trailing slashes on base_url, auth_ref absent or null, the
  // other owners, and keys the reader does not know. The bundle digest and process identity may
  // both be missing.
  const std::function<void(json::Value &)> edits[] = {
      [](json::Value &) {},
      [](json::Value &v) { v["base_url"] = "http://127.0.0.1:8123/"; },
      [](json::Value &v) { v["base_url"] = "http://127.0.0.1:8123///"; },
      [](json::Value &v) { v.erase("auth_ref"); },
      [](json::Value &v) { v["auth_ref"] = nullptr; },
      [](json::Value &v) { v["auth_scheme"] = "disabled"; },
      [](json::Value &v) { v["owner"] = "cli"; },
      [](json::Value &v) { v["owner"] = "test"; },
      [](json::Value &v) { v["future_field"] = 1; },
      [](json::Value &v) {
        v.erase("runtime_bundle_sha256");
        v.erase("process_identity");
      },
      [](json::Value &v) {
        v["socket_path"] = "";
        v["recipe_algorithm_enabled"] = true;
      },
  };
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    // The edits have no names, so the index is what identifies a failing one.
    SCOPED_TRACE(i);
    auto value = valid_record();
    edits[i](value);
    auto status = validate_json(value);
    EXPECT_TRUE(status.ok()) << status.error();
  }
}

// Each case breaks one more rule than the one before it, so the expected text
// is also the proof that the earlier rules are checked first.
TEST(RuntimeEndpointRecord, ValidationTextsInOrder) {
  struct Case {
    std::function<void(json::Value &)> edit;
    std::string error;
  };
  // Listed from the rule checked last to the one checked first, so a case for a new rule belongs
  // at the matching place in reverse order. Where neighbours edit the same field, the later edit
  // replaces the earlier one: port 0 becomes null. A null host or port passes reading and is
  // refused here, the host being shown as empty text after "got".
  const Case cases[] = {
      {[](json::Value &v) { v["process_identity"]["commandLine"] = " "; },
       "processIdentity.commandLine is required"},
      {[](json::Value &v) { v["process_identity"]["executable"] = ""; },
       "processIdentity.executable is required"},
      {[](json::Value &v) { v["runtime_bundle_sha256"] = "sha256:abc"; },
       "default.json runtime_bundle_sha256 must contain a 64-character SHA-256 digest"},
      {[](json::Value &v) { v["runtime_bundle_sha256"] = "md5:abc"; },
       "default.json runtime_bundle_sha256 must use the sha256:<digest> format"},
      {[](json::Value &v) { v["auth_ref"] = "other.json"; },
       "default.json auth_ref must be runtime-auth.json, got other.json"},
      {[](json::Value &v) { v["auth_scheme"] = "bearer"; },
       "default.json auth_scheme must be runtime_ticket or disabled, got bearer"},
      {[](json::Value &v) { v["base_url"] = "http://localhost:8123"; },
       "default.json base_url must be http://127.0.0.1:8123, got http://localhost:8123"},
      {[](json::Value &v) { v["base_url"] = "http://127.0.0.1:8124/"; },
       "default.json base_url must be http://127.0.0.1:8123, got http://127.0.0.1:8124/"},
      {[](json::Value &v) { v.erase("base_url"); }, "default.json base_url is required"},
      {[](json::Value &v) { v["port"] = 0; }, "default.json port must be non-zero"},
      {[](json::Value &v) { v["port"] = nullptr; }, "default.json port is required"},
      {[](json::Value &v) { v["host"] = "localhost"; },
       "default.json host must be 127.0.0.1, got localhost"},
      {[](json::Value &v) { v["host"] = nullptr; }, "default.json host must be 127.0.0.1, got "},
      {[](json::Value &v) { v["transport"] = "unix"; },
       "default.json transport must be loopback_http, got unix"},
      {[](json::Value &v) { v["owner"] = "Desktop"; },
       "default.json owner must be desktop, cli, or test, got Desktop"},
      {[](json::Value &v) { v["record_version"] = "v1"; },
       "default.json record_version must be v2, got v1"},
  };
  // Shared by all cases and not reset, which makes the faults pile up. By the second case
  // commandLine is still blank, yet the error names executable, so executable is checked first.
  auto value = valid_record();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    c.edit(value);
    auto status = validate_json(value);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
  }
}

TEST(RuntimeEndpointRecord, ParseErrors) {
  // These fail while fields are being read, before any validation. 70000 exceeds the u16 limit of
  // 65535, and -1 does not fit an unsigned pid. A missing updated_at or auth_scheme stops here,
  // unlike a missing base_url, which is left to validation.
  const struct {
    const char *name;
    std::function<void(json::Value &)> edit;
    const char *error;
  } cases[] = {
      {"port out of range", [](json::Value &v) { v["port"] = 70000; },
       "invalid value: integer `70000`, expected u16"},
      {"missing required key", [](json::Value &v) { v.erase("updated_at"); },
       "missing field `updated_at`"},
      {"missing auth scheme", [](json::Value &v) { v.erase("auth_scheme"); },
       "missing field `auth_scheme`"},
      {"wrong type", [](json::Value &v) { v["pid"] = "4242"; },
       "invalid type: string \"4242\", expected u32"},
      {"negative pid", [](json::Value &v) { v["pid"] = -1; },
       "invalid value: integer `-1`, expected u32"},
      {"identity without its keys",
       [](json::Value &v) { v["process_identity"] = json::Value::object(); },
       "missing field `startMarker`"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record each time, so these faults do not accumulate and their order is free.
    auto value = valid_record();
    c.edit(value);
    auto record = read_endpoint_record(value);
    ASSERT_FALSE(record.ok());
    EXPECT_EQ(record.error(), c.error);
  }
}

class ReadEndpoint : public testing::Test {
 protected:
  testlib::TempDir dir_;
  // Built from dir_, so it has to be declared after it; members are initialised in declaration
  // order.
  RuntimeControlStore store_ = at_root(dir_ / "root");
  // The layout supplies the runtime directory that write() puts the endpoint file into. The
  // assertion sits in SetUp because a fatal one cannot be used in a constructor.
  void SetUp() override { ASSERT_TRUE(store_.ensure_layout().ok()); }
  void write(const std::string &text) { testlib::write_file(store_.endpoint_file(), text); }
  std::string path() const { return store_.endpoint_file().string(); }
};

TEST_F(ReadEndpoint, AbsentFileIsNoRuntime) {
  auto found = store_.read_endpoint();
  ASSERT_TRUE(found.ok()) << found.error();
  // Success with an empty optional is how callers tell "no runtime recorded" from a file that
  // could not be used.
  EXPECT_FALSE(found->has_value());
}

TEST_F(ReadEndpoint, ValidFileIsRead) {
  write(valid_record().dump(2) + "\n");
  auto found = store_.read_endpoint();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  // The first dereference opens the result, the second the optional; both were asserted above.
  const auto &record = **found;
  EXPECT_EQ(record.pid, 4242u);
  EXPECT_EQ(record.port, 8123);
  EXPECT_EQ(record.base_url, "http://127.0.0.1:8123");
  EXPECT_EQ(record.auth_scheme, "runtime_ticket");
  ASSERT_TRUE(record.process_identity.has_value());
  // The JSON key is startMarker. The value stays text, so its digits are not altered by a number
  // conversion.
  EXPECT_EQ(record.process_identity->start_marker, "1767225600.042117");
  EXPECT_EQ(record.updated_at, "2026-03-01T08:15:31.25Z");
}

TEST_F(ReadEndpoint, ErrorsNameTheFile) {
  // Parsing failures start with the file's path, whereas validation texts already say default.json
  // and get no prefix. The repeated key is reported even though that record also lacks required
  // fields.
  const struct {
    std::string text;
    std::string error_start;
  } cases[] = {
      {valid_record().dump() + " x", "failed to parse " + path() + ": "},
      {R"({"record_version":"v2","record_version":"v2"})",
       "failed to parse " + path() + ": duplicate field `record_version`"},
      {"{", "failed to parse " + path() + ": "},
      {[] {
         auto v = valid_record();
         v["port"] = 70000;
         return v.dump();
       }(),
       "failed to parse " + path() + ": invalid value: integer `70000`, expected u16 at line 1"},
      {[] {
         auto v = valid_record();
         v["host"] = nullptr;
         return v.dump();
       }(),
       "default.json host must be 127.0.0.1, got "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    auto found = store_.read_endpoint();
    ASSERT_FALSE(found.ok());
    // Only the start is compared, as the rest of a parsing error holds the parser's own wording or
    // a column.
    EXPECT_THAT(found.error(), StartsWith(c.error_start));
  }
}

TEST_F(ReadEndpoint, UnreadableFileIsAnError) {
  // Something exists at the path, so this must not be taken for the absent file that means no
  // runtime.
  std::filesystem::create_directory(store_.endpoint_file());
  auto found = store_.read_endpoint();
  ASSERT_FALSE(found.ok());
  EXPECT_THAT(found.error(), StartsWith("failed to read " + path() + ": "));
}

}  // namespace
}  // namespace ostrel::runtime_control_store
