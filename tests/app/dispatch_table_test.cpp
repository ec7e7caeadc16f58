// The 65 application commands: their names and kinds, and through the harness
// the binding of every JSON argument and shell-supplied window, reproducing
// each binding error text exactly.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch/dispatcher.hpp"
#include "app_harness.hpp"

namespace ostrel::testlib {
namespace {

using app_lib::CommandKind;
constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;
constexpr CommandKind B = CommandKind::AsyncBlocking;

// The kinds of argument a command can bind. Each enumerator has a case in valid() and in
// bad_values(); a new one needs both, or it would fall through to null as its valid value and to
// no failing values, and its arguments would go untested.
enum class T {
  String,
  Bool,
  U16,
  U32,
  Strings,
  FolderFiles,
  Bytes,
  Any,
  Channel,
  ErrorLog,
  ContactsLog,
  Install,
  Ensure,
  WbCommand,
  SyncState,
  Auth,
  Proxy,
};

// For an optional argument both an absent key and a null are accepted, so binding_cases expects no
// error for either. A wrong type is still refused.
struct Arg {
  const char *key;
  T type;
  bool optional = false;
};

// What the tests expect of one command. The order of `args` is the order of binding, and the
// generated cases depend on it: the first bad argument in this order must be the one reported.
struct Spec {
  const char *name;
  CommandKind kind;
  bool window;  // binds the calling window (before any JSON argument)
  std::vector<Arg> args;
};

// A list written out by hand, apart from the application's own table, so that a name, kind or
// argument changed on one side alone makes a test fail. It is built once, and the reference stays
// valid until the program ends. Commands without arguments still belong here for the check of
// names and kinds, though they yield no argument cases.
const std::vector<Spec> &specs() {
  static const std::vector<Spec> all = {
      {"register_html_preview", S, true, {{"html", T::String}}},
      {"release_html_preview", S, true, {{"id", T::String}}},
      {"align_meeting_window_controls", S, true, {}},
      {"append_error_log", S, false, {{"payload", T::ErrorLog}}},
      {"append_contacts_ui_log", S, false, {{"payload", T::ContactsLog}}},
      {"veltan_open_startup_logs", B, false, {}},
      {"veltan_startup_log_location", S, false, {}},
      {"collect_feedback_diagnostics", B, false, {{"jobId", T::String}, {"accountId", T::String}}},
      {"cancel_feedback_diagnostics", S, false, {{"jobId", T::String}}},
      {"veltan_server_bootstrap",
       B,
       false,
       {{"accountId", T::String}, {"directory", T::String, true}}},
      {"veltan_server_business_connection", B, false, {{"accountId", T::String}}},
      {"veltan_server_logout", B, false, {{"accountId", T::String}}},
      {"veltan_server_import_session", B, false, {{"session", T::Any}}},
      {"veltan_server_retry_engine", B, false, {{"accountId", T::String}}},
      {"veltan_server_access_token",
       A,
       false,
       {{"accountId", T::String},
        {"rejectedTokenHash", T::String, true},
        {"currentOnly", T::Bool, true}}},
      {"veltan_server_desktop_data_dir", S, false, {}},
      {"veltan_server_service_endpoints", S, false, {}},
      {"install_workbench_sidecar", A, false, {{"input", T::Install}, {"authContext", T::Auth}}},
      {"ensure_workbench_sidecar", A, false, {{"input", T::Ensure}, {"authContext", T::Auth}}},
      {"repair_workbench_sidecar", A, false, {{"input", T::WbCommand}, {"authContext", T::Auth}}},
      {"restart_workbench_sidecar", A, false, {{"input", T::WbCommand}, {"authContext", T::Auth}}},
      {"restart_installed_workbench_sidecars", A, false, {{"authContext", T::Auth}}},
      {"stop_workbench_sidecar", A, false, {{"input", T::WbCommand}}},
      {"stop_all_workbench_sidecars", S, false, {}},
      {"list_workbench_sidecar_status", A, false, {}},
      {"list_installed_workbenches", S, false, {}},
      {"get_workbench_host_target", S, false, {}},
      {"mark_workbench_sync_state", S, false, {{"input", T::SyncState}}},
      {"check_desktop_update",
       A,
       false,
       {{"serviceBaseUrl", T::String}, {"accessToken", T::String}, {"diagnostics", T::Channel}}},
      {"download_desktop_update",
       A,
       false,
       {{"progress", T::Channel}, {"diagnostics", T::Channel}}},
      {"install_desktop_update", B, false, {}},
      {"veltan_network_proxy_get", B, false, {}},
      {"veltan_network_proxy_save", B, false, {{"settings", T::Proxy}}},
      {"veltan_network_proxy_test", B, false, {{"settings", T::Proxy}}},
      {"start_desktop_login_listener", A, false, {{"state", T::String}}},
      {"open_desktop_login_legal_url", S, true, {{"url", T::String}}},
      {"get_gateway_account",
       A,
       false,
       {{"resource", T::String},
        {"accessToken", T::String},
        {"days", T::U16, true},
        {"groupBy", T::String, true}}},
      {"reset_gateway_token_limit",
       A,
       false,
       {{"gatewayBaseUrl", T::String}, {"accessToken", T::String}, {"idempotencyKey", T::String}}},
      {"pick_chat_attachment_files", B, true, {{"folder", T::Bool}}},
      {"read_picked_local_file", B, true, {{"rid", T::U32}}},
      {"pick_memory_upload_files", B, true, {}},
      {"stage_chat_folder",
       B,
       false,
       {{"directory", T::String}, {"name", T::String}, {"files", T::FolderFiles}}},
      {"stage_chat_attachment",
       B,
       false,
       {{"directory", T::String}, {"name", T::String}, {"base64", T::String}}},
      {"pick_drive_upload_items", B, false, {{"selectionId", T::String}}},
      {"pick_drive_upload_folder", B, false, {{"selectionId", T::String}}},
      {"read_drive_upload_file",
       B,
       false,
       {{"selectionId", T::String}, {"relativePath", T::String}}},
      {"release_drive_upload_folder", S, false, {{"selectionId", T::String}}},
      {"save_drive_file", B, false, {{"suggestedName", T::String}, {"bytes", T::Bytes}}},
      {"drive_thumbnail",
       B,
       false,
       {{"key", T::String},
        {"name", T::String},
        {"localPath", T::String, true},
        {"data", T::String, true},
        {"cacheOnly", T::Bool, true},
        {"renderedPng", T::String, true}}},
      {"get_desktop_file_icon", B, false, {{"path", T::String}, {"pixels", T::U32, true}}},
      {"save_chat_image",
       B,
       false,
       {{"suggestedName", T::String}, {"mime", T::String}, {"base64", T::String}}},
      {"read_svg_image", B, false, {{"path", T::String}}},
      {"read_artifact_file", B, false, {{"path", T::String}, {"imageOnly", T::Bool, true}}},
      {"open_artifact_path", B, false, {{"path", T::String}}},
      {"reveal_artifact_path", B, false, {{"path", T::String}}},
      {"inspect_library_file", B, false, {{"path", T::String}}},
      {"stat_workspace_artifacts", B, false, {{"directory", T::String}, {"paths", T::Strings}}},
      {"list_artifact_open_targets", B, false, {}},
      {"open_artifact_with_target", B, false, {{"path", T::String}, {"targetId", T::String}}},
      {"search_workspace_files", B, false, {{"directory", T::String}, {"query", T::String}}},
      {"export_meeting_minutes",
       B,
       false,
       {{"title", T::String},
        {"date", T::String},
        {"markdown", T::String},
        {"directory", T::String, true}}},
      {"validate_meeting_export_directory", B, false, {{"directory", T::String}}},
      {"save_recipe_file", A, false, {{"suggestedFilename", T::String}, {"content", T::String}}},
      {"save_recipe_bundle_file", A, false, {}},
      {"save_migration_bundle", B, false, {}},
  };
  return all;
}

// Gives a value that binds for the type. binding_cases places these before the argument under
// test, so that binding gets as far as that argument. One that failed to bind would make the error
// name the wrong key.
Json valid(T type) {
  switch (type) {
    case T::String:
      return "s";
    case T::Bool:
      return true;
    case T::U16:
      return 7;
    case T::U32:
      return 0;
    case T::Strings:
      return Json::array({"a"});
    case T::FolderFiles:
      return Json::parse(R"([{"path":"a","base64":""}])");
    case T::Bytes:
      // The two ends of the range of a byte; bad_values holds the numbers just outside it.
      return Json::array({0, 255});
    case T::Any:
      return Json::parse(R"({"k":1})");
    case T::Channel:
      return "__CHANNEL__:1";
    case T::ErrorLog:
      return Json::parse(R"({"source":"web","message":"m"})");
    case T::ContactsLog:
      return Json::parse(R"({"event":"notice_shown"})");
    case T::Install:
      // The request is an object while its manifest is an array, so the two forms are also tried
      // nested in each other.
      return Json::parse(
          R"({"workbenchId":"w","workbenchCode":"c","version":"1","platform":"darwin",
        "arch":"arm64","packageUrl":"https://p.example/w.zip","packageSha256":"00",
        "packageSizeBytes":1,"manifest":[1,"bin/s","H","P","/h","/v",30]})");
    case T::Ensure:
      // The positional form with exactly the five required elements; the failing counterpart drops
      // the last.
      return Json::parse(R"(["w","c","1","darwin","arm64"])");
    case T::WbCommand:
      return Json::parse(R"({"workbenchId":"w"})");
    case T::SyncState:
      return Json::parse(R"({"workbenchId":"w","syncState":"synced"})");
    case T::Auth:
      return Json::parse(R"({"accountId":"a","userToken":"t"})");
    case T::Proxy:
      return Json::parse(R"(["direct"])");
  }
  return nullptr;
}

// A value that must not bind, with the reason the answer gives. The reason is normally wrapped by
// invalid_args.
struct Bad {
  Json value;
  std::string reason;
  bool channel_text = false;  // answered as the channel text, not wrapped
};

// The values that must fail for a type, in an order that matters: spoil_after takes the first one,
// whether or not the argument is optional.
std::vector<Bad> bad_values(T type) {
  switch (type) {
    case T::String:
      // The 5 has to stay ahead of the null. For an optional string null means absent, so as the
      // first value it would spoil nothing.
      return {{5, "invalid type: integer `5`, expected a string"},
              {nullptr, "invalid type: null, expected a string"}};
    case T::Bool:
      return {{"yes", "invalid type: string \"yes\", expected a boolean"}};
    case T::U16:
      // 65536 is one above the largest u16 and -1 one below the smallest. Both are integers with a
      // bad value, while 1.5 has the wrong type.
      return {{65536, "invalid value: integer `65536`, expected u16"},
              {-1, "invalid value: integer `-1`, expected u16"},
              {1.5, "invalid type: floating point `1.5`, expected u16"}};
    case T::U32:
      // 4294967296 is 2^32, one above the largest u32. 2.0 is whole but written as a floating
      // point number, and that alone gets it refused.
      return {{4294967296ULL, "invalid value: integer `4294967296`, expected u32"},
              {-1, "invalid value: integer `-1`, expected u32"},
              {2.0, "invalid type: floating point `2.0`, expected u32"}};
    case T::Strings:
      // One value fails as the container, the other inside it; the second error speaks of the
      // element and doesn't give its position.
      return {{"a", "invalid type: string \"a\", expected a sequence"},
              {Json::array({1}), "invalid type: integer `1`, expected a string"}};
    case T::FolderFiles:
      return {{Json::parse(R"([{"path":"a"}])"), "missing field `base64`"},
              {Json::array({5}), "invalid type: integer `5`, expected struct FolderFile"}};
    case T::Bytes:
      return {{Json::array({256}), "invalid value: integer `256`, expected u8"},
              {Json::array({-1}), "invalid value: integer `-1`, expected u8"}};
    case T::Any:
      // Any JSON value binds, null included, so nothing can be made to fail. spoil_after has to
      // allow for this empty list.
      return {};
    case T::Channel:
      // The number fails as a wrong type before its format is looked at and is reported like any
      // other argument. The two strings have the right type but the wrong format, and their text
      // comes back bare, without command or key.
      return {
          {5, "invalid type: integer `5`, expected a string"},
          {"abc", "invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format",
           true},
          {"__CHANNEL__:x",
           "invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` "
           "format",
           true}};
    case T::ErrorLog:
      // With both required fields gone, `source` is the one reported; `message` comes up once
      // `source` is there.
      return {{Json::object(), "missing field `source`"},
              {Json::parse(R"({"source":"web"})"), "missing field `message`"},
              {"x", "invalid type: string \"x\", expected struct ErrorLogPayload"}};
    case T::ContactsLog:
      // 70000 is above 65535, the largest u16, so the field fails on its range even though the
      // event is valid.
      return {{Json::object(), "missing field `event`"},
              {Json::parse(R"({"event":"notice_shown","statusCode":70000})"),
               "invalid value: integer `70000`, expected u16"},
              {Json::parse(R"({"event":"notice_shown","result":"won"})"),
               "unknown variant `won`, expected one of `succeeded`, `failed`, `cancelled`, "
               "`pending`, `running`, `no_evidence`, `obsolete`"}};
    case T::Install: {
      // Starting from a request that binds leaves the manifest as the one thing that can fail.
      Json no_manifest = valid(T::Install);
      no_manifest.erase("manifest");
      Json bad_manifest = valid(T::Install);
      bad_manifest["manifest"] = "x";
      return {
          {Json::object(), "missing field `workbenchId`"},
          {no_manifest, "missing field `manifest`"},
          {bad_manifest, "invalid type: string \"x\", expected struct WorkbenchPackageManifest"}};
    }
    case T::Ensure:
      // The same lack told in two ways: the array form counts elements, the object form names the
      // missing key.
      return {{Json::parse(R"(["w","c","1","darwin"])"),
               "invalid length 4, expected struct WorkbenchSidecarEnsureRequest with 5 elements"},
              {Json::parse(
                   R"({"workbenchId":"w","workbenchCode":"c","version":"1","platform":"darwin"})"),
               "missing field `arch`"}};
    case T::WbCommand:
      return {{Json::object(), "missing field `workbenchId`"}};
    case T::SyncState:
      return {{Json::parse(R"({"workbenchId":"w"})"), "missing field `syncState`"}};
    case T::Auth:
      // `deviceSessionId` may be left out, but when it is given it has to be a string.
      return {{Json::parse(R"({"accountId":"a"})"), "missing field `userToken`"},
              {Json::parse(R"({"accountId":"a","userToken":"t","deviceSessionId":1})"),
               "invalid type: integer `1`, expected a string"}};
    case T::Proxy:
      // An unknown mode, a key the struct doesn't have, and an array one element too long.
      return {{Json::parse(R"({"mode":"socks"})"),
               "unknown variant `socks`, expected one of `system`, `direct`, `manual`"},
              {Json::parse(R"({"mode":"manual","url":"u","x":1})"),
               "unknown field `x`, expected `mode` or `url`"},
              {Json::parse(R"(["direct","u","extra"])"),
               "invalid length 3, expected fewer elements in array"}};
  }
  return {};
}

// Rebuilds the wrapper around a reason. For `read_svg_image`, key `path` and the value 5 it gives:
// invalid args `path` for command `read_svg_image`: invalid type: integer `5`, expected a string.
std::string invalid_args(const Spec &spec, const char *key, const std::string &reason) {
  return std::string("invalid args `") + key + "` for command `" + spec.name + "`: " + reason;
}

// Every argument after `index` gets a value that would fail too, so a failure
// shows that binding stopped at the first one.
void spoil_after(Json &args, const Spec &spec, std::size_t index) {
  // Starts one past `index`, leaving the argument under test and those before it as they are.
  for (std::size_t j = index + 1; j < spec.args.size(); ++j) {
    auto bad = bad_values(spec.args[j].type);
    if (!bad.empty()) args[spec.args[j].key] = bad.front().value;
  }
}

// The label names the command and the change made to it, so a failure among hundreds of cases can
// be traced to its row.
struct Case {
  std::string label;
  Json request;
  std::string expected_error;
};

// Derives the failing requests from specs(). Every argument gets one case per bad value and, if it
// is required, one with its key left out. A command with arguments also gets a byte body and an
// array in place of the object, and a command that binds its window gets a call from a web view
// that is not one.
std::vector<Case> binding_cases() {
  std::vector<Case> cases;
  for (const auto &spec : specs()) {
    // Captures the row by reference and is used only within this round of the loop.
    auto invoke = [&](Json args) {
      return Json{{"op", "invoke"}, {"command", spec.name}, {"args", std::move(args)}};
    };
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
      const Arg &arg = spec.args[i];
      Json earlier = Json::object();
      // Valid values for the arguments before this one. For `rejectedTokenHash`, the second
      // argument of `veltan_server_access_token`, that is an `accountId` of "s"; the third,
      // `currentOnly`, is then spoiled with "yes". The error must name `rejectedTokenHash`,
      // neither passing over it nor reporting the later one.
      for (std::size_t j = 0; j < i; ++j) earlier[spec.args[j].key] = valid(spec.args[j].type);
      for (const auto &bad : bad_values(arg.type)) {
        if (bad.value.is_null() && arg.optional) continue;  // null is absent
        // A fresh copy for each bad value, so nothing carries over from the case before.
        Json args = earlier;
        args[arg.key] = bad.value;
        spoil_after(args, spec, i);
        cases.push_back({std::string(spec.name) + " " + arg.key + "=" + bad.value.dump(),
                         invoke(args),
                         bad.channel_text ? bad.reason : invalid_args(spec, arg.key, bad.reason)});
      }
      if (!arg.optional) {
        // The key itself is left out while the later ones are present and bad, so the answer must
        // report the missing key and not go on to them.
        Json args = earlier;
        spoil_after(args, spec, i);
        std::string reason =
            std::string("command ") + spec.name + " missing required key " + arg.key;
        cases.push_back({std::string(spec.name) + " without " + arg.key, invoke(args),
                         invalid_args(spec, arg.key, reason)});
      }
    }
    if (!spec.args.empty()) {
      const Arg &first = spec.args.front();
      // A byte body has no keys to look up, so binding fails at the first argument, with a reason
      // of its own that differs from that for a missing key.
      Json bytes{{"op", "invoke"}, {"command", spec.name}, {"body_b64", "AAEC"}};
      std::string reason = std::string("command ") + spec.name + " expected a value for key " +
                           first.key + " but the IPC call used a bytes payload";
      cases.push_back({std::string(spec.name) + " with a bytes payload", bytes,
                       invalid_args(spec, first.key, reason)});
      // The array holds a valid first value, yet arguments are found by key and never by place, so
      // the first one counts as missing. The positional form is for the records inside an
      // argument, not for the arguments themselves.
      if (!first.optional) {
        std::string missing =
            std::string("command ") + spec.name + " missing required key " + first.key;
        cases.push_back({std::string(spec.name) + " with an array payload",
                         invoke(Json::array({valid(first.type)})),
                         invalid_args(spec, first.key, missing)});
      }
    }
    if (spec.window) {
      Json args = Json::object();
      // The index wraps on purpose: the largest size_t plus 1 is 0, so spoil_after starts at the
      // first argument and spoils them all. Since the window binds before any of them, the answer
      // must still be the window's error.
      spoil_after(args, spec, static_cast<std::size_t>(-1));
      Json request = invoke(args);
      // Tells the harness to send the call from a web view that is not a window.
      request["webview_window"] = false;
      cases.push_back({std::string(spec.name) + " from a web view that is not a window", request,
                       std::string("current webview is not a WebviewWindow")});
    }
  }
  return cases;
}

TEST(DispatchTable, HoldsTheSixtyFiveCommandsWithTheirKinds) {
  // Both sides go into maps, so the order of the rows doesn't matter, and a missing, extra or
  // wrongly marked command shows up in the printed difference.
  std::map<std::string, CommandKind> expected;
  for (const auto &spec : specs()) expected[spec.name] = spec.kind;
  std::map<std::string, CommandKind> actual;
  for (const auto &command : app_lib::application_commands().commands())
    actual[std::string(command.name)] = command.kind;
  EXPECT_EQ(actual, expected);

  std::map<CommandKind, int> counts;
  // `shortest` starts above the longest name, which is 36, so that the first name replaces it.
  std::size_t shortest = 100, longest = 0;
  std::set<std::size_t> lengths;
  for (const auto &[name, kind] : actual) {
    ++counts[kind];
    lengths.insert(name.size());
    shortest = std::min(shortest, name.size());
    longest = std::max(longest, name.size());
  }
  // The name is the map key, so a repeated one would leave fewer than 65 entries here even if both
  // tables had it. The counts by kind add up to the same number: 15 + 15 + 35.
  EXPECT_EQ(actual.size(), 65u);
  EXPECT_EQ(counts[S], 15);
  EXPECT_EQ(counts[A], 15);
  EXPECT_EQ(counts[B], 35);
  EXPECT_EQ(shortest, 14u);
  EXPECT_EQ(longest, 36u);
  // Names of these lengths don't occur, although the longest has 36 characters. A command added
  // with such a length needs this line changed, along with the counts above.
  for (std::size_t absent : {32u, 34u, 35u}) EXPECT_FALSE(lengths.contains(absent)) << absent;
}

// The temporary homes are set up before the client and outlive it, as the order of the members
// decides.
class DispatchHarness : public testing::Test {
 protected:
  TempHomes homes;
  HarnessClient client{{}};
};

TEST_F(DispatchHarness, EveryBindingFailureAnswersItsExactText) {
  auto cases = binding_cases();
  // Guards against a generator that yields little or nothing, in which case the loops below would
  // pass without checking much.
  ASSERT_GT(cases.size(), 200u) << cases.size();
  std::vector<std::int64_t> ids;
  // All requests are sent before the first wait. `ids[i]` belongs to `cases[i]`, so the answers
  // are matched by id and may arrive in any order.
  for (const auto &c : cases) ids.push_back(client.send(c.request));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Invoked answer = HarnessClient::to_invoked(client.wait(ids[i]));
    ASSERT_TRUE(answer.error.has_value()) << cases[i].label;
    // Compares JSON values, so the error must be a plain string with exactly this text and not an
    // object that contains it.
    EXPECT_EQ(answer.error_value(), Json(cases[i].expected_error)) << cases[i].label;
  }
}

TEST_F(DispatchHarness, UnknownNamesAreLeftToTheShell) {
  // Near misses of real names: changed case, a space at either end, a letter too few or too many,
  // a trailing newline. The last two are a name unlike any other and the empty one.
  for (const std::string name :
       {"Veltan_server_service_endpoints", "VELTAN_SERVER_SERVICE_ENDPOINTS",
        "veltan_server_service_endpoints ", " veltan_server_service_endpoints",
        "veltan_server_service_endpoint", "veltan_server_service_endpointsx", "read_svg_imag",
        "read_svg_image\n", "nope", ""}) {
    Invoked answer = client.invoke(name);
    ASSERT_TRUE(answer.error.has_value()) << name;
    // The name comes back unchanged, spaces and newline included; for the empty name two spaces
    // meet in the text.
    EXPECT_EQ(answer.error_value(), Json("Command " + name + " not found")) << name;
  }
}

TEST_F(DispatchHarness, EdgeCasesOfBinding) {
  struct Edge {
    Json request;
    std::string error;
  };
  // The expected texts are written out in full instead of being built by invalid_args, so a
  // mistake in that helper can't hide here. Among them are an optional argument of the wrong type,
  // which is refused and not treated as absent, and both forms of channel error, bare for a bad
  // format and wrapped for a bad type.
  const Edge cases[] = {
      {{{"command", "append_error_log"}, {"args", Json::object()}},
       "invalid args `payload` for command `append_error_log`: command append_error_log missing "
       "required key payload"},
      {{{"command", "veltan_server_bootstrap"}, {"args", {{"accountId", "a"}, {"directory", 5}}}},
       "invalid args `directory` for command `veltan_server_bootstrap`: invalid type: integer `5`, "
       "expected a string"},
      {{{"command", "read_svg_image"}, {"body_b64", "PHN2Zz4="}},
       "invalid args `path` for command `read_svg_image`: command read_svg_image expected a value "
       "for key path but the IPC call used a bytes payload"},
      {{{"command", "get_desktop_file_icon"}, {"args", {{"path", "/a"}, {"pixels", -1}}}},
       "invalid args `pixels` for command `get_desktop_file_icon`: invalid value: integer `-1`, "
       "expected u32"},
      {{{"command", "get_desktop_file_icon"},
        {"args", {{"path", "/a"}, {"pixels", 4294967296ULL}}}},
       "invalid args `pixels` for command `get_desktop_file_icon`: invalid value: integer "
       "`4294967296`, expected u32"},
      {{{"command", "download_desktop_update"}, {"args", {{"progress", "abc"}}}},
       "invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format"},
      {{{"command", "download_desktop_update"}, {"args", {{"progress", 7}}}},
       "invalid args `progress` for command `download_desktop_update`: invalid type: integer `7`, "
       "expected a string"},
      {{{"command", "align_meeting_window_controls"}, {"webview_window", false}},
       "current webview is not a WebviewWindow"},
  };
  for (const auto &c : cases) {
    // The table is const, so `op` is added to a copy.
    Json request = c.request;
    request["op"] = "invoke";
    Invoked answer = HarnessClient::to_invoked(client.call(request));
    ASSERT_TRUE(answer.error.has_value()) << request.dump();
    EXPECT_EQ(answer.error_value(), Json(c.error)) << request.dump();
  }
}

// Values that bind: the answer is whatever the body says, never a binding error.
TEST_F(DispatchHarness, OptionalAndRangeEdgesBind) {
  struct Bound {
    const char *command;
    Json args;
  };
  // Optional arguments absent and null, the smallest and the largest u32 as `pixels`, and a null
  // for the argument that takes any JSON. The file paths don't exist, so those calls may well
  // fail, but not while binding.
  const Bound cases[] = {
      {"veltan_server_bootstrap", {{"accountId", "a"}}},
      {"veltan_server_bootstrap", {{"accountId", "a"}, {"directory", nullptr}}},
      {"get_desktop_file_icon", {{"path", "/nonexistent/file"}, {"pixels", 0}}},
      {"get_desktop_file_icon", {{"path", "/nonexistent/file"}, {"pixels", 4294967295ULL}}},
      {"get_gateway_account",
       {{"resource", "credits"}, {"accessToken", ""}, {"days", nullptr}, {"groupBy", nullptr}}},
      {"veltan_server_import_session", {{"session", nullptr}}},
  };
  for (const auto &c : cases) {
    Invoked answer = client.invoke(c.command, c.args);
    // A success already shows that the arguments were bound.
    if (answer.ok) continue;
    ASSERT_TRUE(answer.error.has_value()) << c.command;
    Json error = answer.error_value();
    // Binding errors are strings, so an error that is an object came from the body and needs no
    // look at its text.
    if (!error.is_string()) continue;
    // The body may refuse the call for reasons of its own; only the wording of a binding failure
    // is ruled out here.
    EXPECT_THAT(error.get<std::string>(), testing::Not(testing::StartsWith("invalid args")))
        << c.command << " " << c.args.dump();
    EXPECT_THAT(error.get<std::string>(), testing::Not(testing::HasSubstr("missing required key")))
        << c.command << " " << c.args.dump();
  }
}

}  // namespace
}  // namespace ostrel::testlib
