/*
 * Holds still the JSON state that the Workbench package code keeps on disk: the install registry,
 * the per-Workbench run record and the managed markers. The table tests take a valid JSON sample,
 * change or erase a few keys and compare the error text, with an empty string standing for
 * success. The file tests work in a temporary root and also check paths, access modes, key order
 * and leftover temporary files. A reworded error message therefore has to be changed here too.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "server/runtime_control_store.hpp"
#include "support/json/json.hpp"
#include "testlib/testlib.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/packages/run_record.hpp"
#include "workbench/packages/state_files.hpp"

namespace wb = ostrel::workbench_sidecar_installer;
namespace json = ostrel::support::json;
namespace fs = std::filesystem;
using ostrel::testlib::read_file;
using ostrel::testlib::write_file;

namespace {

// Optional keys such as syncState, managedSkills and previousVersion are left out, so reading this
// sample also shows what the reader fills in for them.
const char *kItem = R"({"workbenchId":"avatar","workbenchCode":"avatar","version":"1.0.0",
  "platform":"darwin","arch":"arm64","packageDir":"/p","manifestPath":"/p/package_manifest.json",
  "installedAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"})";

// The patch replaces or adds whole top-level keys of the item, so {"arch":"x86_64"} spoils one
// field and "{}" keeps the sample valid. The schema version is a separate argument because it sits
// on the registry object, out of the patch's reach.
std::string registry_text(const std::string &item_patch, int schema = 1) {
  auto item = json::parse(kItem).value();
  item.update(json::parse(item_patch).value());
  json::Value registry = json::Value::object();
  registry["schemaVersion"] = schema;
  registry["items"] = json::Value::array({item});
  registry["updatedAt"] = "2026-01-01T00:00:00Z";
  return json::write_pretty(registry);
}

// A root with no registry file reads as an empty registry with a filled-in timestamp, not as an
// error, and reading must leave the disk untouched.
TEST(PkgRegistry, MissingFileIsEmptyAndCreatesNothing) {
  ostrel::testlib::TempDir root;
  auto registry = wb::read_registry(root.path());
  ASSERT_TRUE(registry.ok()) << registry.error();
  EXPECT_EQ(registry->schema_version, 1);
  EXPECT_TRUE(registry->items.empty());
  EXPECT_FALSE(registry->updated_at.empty());
  EXPECT_FALSE(fs::exists(root / "workbenches"));
}

// Platform and arch are matched exactly, case included: linux with x64 passes, while Darwin and
// x86_64 are refused. previousVersion has to work as a single path segment, which rules out "..".
TEST(PkgRegistry, ReadDefaultsAndValidation) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {registry_text(R"({"previousVersion":null})"), ""},
      {registry_text("{}", 2), "unsupported Workbench install registry schemaVersion=2"},
      {registry_text(R"({"platform":"Darwin"})"), "registry.platform contains unsupported value Darwin"},
      {registry_text(R"({"platform":"linux","arch":"x64"})"), ""},
      {registry_text(R"({"arch":"x86_64"})"), "registry.arch contains unsupported value x86_64"},
      {registry_text(R"({"syncState":"Synced"})"), "unsupported Workbench syncState=Synced"},
      {registry_text(R"({"previousVersion":".."})"), "registry.previousVersion is not a valid package segment"},
      {registry_text(R"({"workbenchCode":"a b"})"), "registry.workbenchCode contains unsupported characters"},
  };
  for (const auto &c : cases) {
    ostrel::testlib::TempDir root;
    fs::create_directories(root / "workbenches");
    write_file(wb::registry_path(root.path()), c.text);
    auto registry = wb::read_registry(root.path());
    EXPECT_EQ(registry.error(), c.error) << c.text;
    if (registry.ok()) {
      const auto &item = registry->items.at(0);
      EXPECT_EQ(item.sync_state, "unknown");
      EXPECT_TRUE(item.managed_skills.empty());
      // Null and absent mean the same: the first case gives previousVersion as null, the linux
      // case has no such key, and both end up without a value.
      EXPECT_FALSE(item.previous_version);
    }
  }

  // A repeated key is refused even though both lists are empty and equal. Comparing just the start
  // of the message leaves the rest of the parser's text free.
  ostrel::testlib::TempDir root;
  fs::create_directories(root / "workbenches");
  auto path = wb::registry_path(root.path());
  write_file(path, R"({"schemaVersion":1,"items":[],"items":[],"updatedAt":"x"})");
  EXPECT_TRUE(wb::read_registry(root.path()).error().starts_with("failed to parse " + path.string() +
                                                                  ": duplicate field `items`"));
  write_file(path, registry_text(R"({"packageSizeBytes":-1})"));
  EXPECT_TRUE(wb::read_registry(root.path()).error().starts_with("failed to parse " + path.string()));
}

TEST(PkgRegistry, WriteRoundTripUnderTheStoreLock) {
  ostrel::testlib::TempDir home;
  auto store = ostrel::runtime_control_store::at_root(home.path());
  ASSERT_TRUE(store.ensure_layout().ok());
  auto lock = store.lock_with_timeout(ostrel::runtime_control_store::kLockTimeout);
  ASSERT_TRUE(lock.ok()) << lock.error();

  wb::WorkbenchInstallRegistry registry;
  registry.updated_at = "2026-01-02T00:00:00Z";
  wb::WorkbenchInstallRecord bare = wb::read_install_record(json::parse(kItem).value()).value();
  wb::WorkbenchInstallRecord full = bare;
  full.workbench_id = "notes";
  full.previous_version = "0.9";
  full.package_sha256 = std::string(64, 'a');
  full.package_size_bytes = 123;
  full.managed_cli = wb::WorkbenchManagedCliRecord{"notes", "bin/n", "/r/bin/notes", "published", "t"};
  full.managed_skills.push_back({"notes", "skills/n", "/r/skills/notes", std::string(64, 'c'), "published", "t"});
  full.sync_state = "failed";
  full.sync_error = "boom";
  full.name = "Notes";
  full.description = "d";
  full.icon_url = "https://i";
  registry.items = {bare, full};
  // Keys the reader does not know are not written back.
  auto path = wb::registry_path(home.path());
  ASSERT_TRUE(wb::write_registry(path, registry).ok());

  auto text = read_file(path);
  EXPECT_EQ(text.back(), '\n');
  auto parsed = json::parse(text).value();
  const auto &first = parsed["items"][0];
  for (auto key : {"packageSizeBytes", "managedCli", "managedSkills", "previousVersion", "syncError", "name"})
    EXPECT_FALSE(first.contains(key)) << key;
  std::vector<std::string> keys;
  for (auto it = parsed["items"][1].begin(); it != parsed["items"][1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"workbenchId", "workbenchCode", "version", "previousVersion",
                                            "platform", "arch", "packageSha256", "packageSizeBytes",
                                            "packageDir", "manifestPath", "managedCli", "managedSkills",
                                            "syncState", "syncError", "name", "description", "iconUrl",
                                            "installedAt", "updatedAt"}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A temporary sibling named after the pid, such as .registry.json.4242.tmp for pid 4242, must
  // not be left behind.
  EXPECT_FALSE(fs::exists(path.parent_path() / (".registry.json." + std::to_string(::getpid()) + ".tmp")));
  // schema_version was never set above, so this also checks that the struct's own default is one
  // the reader accepts.
  EXPECT_EQ(wb::read_registry(home.path()).value(), registry);
}

TEST(PkgRegistry, StateFileNeedsAParentAndWritesMarkersSorted) {
  EXPECT_EQ(wb::write_state_file("registry.json", json::Value::object()).error(),
            "path registry.json has no parent directory");
  ostrel::testlib::TempDir dir;
  write_file(dir / "blocker", "x");
  EXPECT_TRUE(wb::write_state_file(dir / "blocker" / "sub" / "f.json", json::Value::object())
                  .error()
                  .starts_with("failed to create Workbench state directory " + (dir / "blocker" / "sub").string()));
  // version goes in before kind, yet the file lists kind first: marker keys come out sorted,
  // unlike the registry's fixed field order.
  json::Value marker = json::Value::object();
  marker["version"] = "1";
  marker["kind"] = "workbench-cli";
  ASSERT_TRUE(wb::write_json_atomic(dir / "m.json", marker).ok());
  EXPECT_EQ(read_file(dir / "m.json"), "{\n  \"kind\": \"workbench-cli\",\n  \"version\": \"1\"\n}\n");
}

TEST(PkgRegistry, StateFoldersArePrivateAndTightenedWhenWider) {
  ostrel::testlib::TempDir dir;
  const auto target = dir / "workbenches" / "run" / "wb.json";
  // With a zero umask nothing is filtered out of the requested modes, so a wide mode asked for by
  // the code under test would show up below.
  const mode_t old_umask = ::umask(0);
  ASSERT_TRUE(wb::write_state_file(target, json::Value::object()));
  struct stat st {};
  ASSERT_EQ(::stat(target.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Stands for a directory that already exists with wider access. The next write has to bring 0755
  // back to 0700 rather than accept what it finds.
  ASSERT_EQ(::chmod(target.parent_path().c_str(), 0755), 0);
  ASSERT_TRUE(wb::write_state_file(target, json::Value::object()));
  ::umask(old_umask);
  ASSERT_EQ(::stat(target.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A complete v2 record that passes validation. baseUrl repeats host and port, so a patch to either
// one has to carry a matching baseUrl unless the mismatch or an earlier check is the point.
json::Value run_value() {
  return json::parse(R"({"recordVersion":"v2","workbenchId":"avatar","workbenchCode":"avatar",
    "version":"1.0.0","pid":4242,"host":"127.0.0.1","port":8080,"baseUrl":"http://127.0.0.1:8080",
    "packageDir":"/p","entrypoint":"bin/sidecar",
    "processIdentity":{"startMarker":"1.000001","executable":"/p/bin/sidecar","commandLine":"/p/bin/sidecar"},
    "startedAt":"t","updatedAt":"t"})")
      .value();
}

// Reads the JSON and then validates the record, putting "read: " before errors of the first stage.
// Port 70000 does not fit 16 bits and fails in the reader, while port 0 fits and is turned down by
// validation. Keys are erased after the patch is applied.
std::string run_check(const std::string &patch, const std::vector<std::string> &erase = {}) {
  auto value = run_value();
  value.update(json::parse(patch).value());
  for (const auto &key : erase) value.erase(key);
  auto record = wb::read_run_record_value(value);
  if (!record) return "read: " + record.error();
  return wb::validate_run_record(*record).error();
}

// A v1 record needs no processIdentity and tolerates a malformed one, whereas v2 treats null like
// a missing key. The order of checks shows too: with pid 0 and host localhost together, the pid is
// reported. A packageDir of blanks counts as empty.
TEST(PkgRunRecord, ValidationTable) {
  struct Case {
    std::string patch;
    std::vector<std::string> erase;
    std::string error;
  } cases[] = {
      {"{}", {}, ""},
      {R"({"recordVersion":"v1"})", {"processIdentity"}, ""},
      {R"({"recordVersion":"v1","processIdentity":{"x":1}})", {}, ""},
      {"{}", {"processIdentity"}, "run.processIdentity is required for v2 records"},
      {R"({"processIdentity":null})", {}, "run.processIdentity is required for v2 records"},
      {R"({"recordVersion":"v3"})", {}, "unsupported Workbench run record version v3"},
      {R"({"version":"1.0+x"})", {}, "run.version contains unsupported characters"},
      {R"({"entrypoint":"/abs"})", {}, "run.entrypoint must not be absolute"},
      {R"({"pid":0,"host":"localhost"})", {}, "run.pid must be non-zero"},
      {R"({"host":"localhost","baseUrl":"http://localhost:8080"})", {}, "run.host must be 127.0.0.1"},
      {R"({"port":0,"baseUrl":"http://127.0.0.1:0"})", {}, "run.port must be non-zero"},
      {R"({"port":70000})", {}, "read: invalid value: integer `70000`, expected u16"},
      {R"({"baseUrl":"http://127.0.0.1:8080/"})", {}, "run.baseUrl must match host and port"},
      {R"({"packageDir":"   "})", {}, "run.packageDir is required"},
      {"{}", {"startedAt"}, "read: missing field `startedAt`"},
  };
  for (const auto &c : cases) EXPECT_EQ(run_check(c.patch, c.erase), c.error) << c.patch;
}

TEST(PkgRunRecord, FilesReadWriteAndRemove) {
  ostrel::testlib::TempDir root;
  EXPECT_EQ(wb::run_record_path(root.path(), "avatar"), root / "workbenches" / "run" / "avatar.json");
  // No file is a normal answer: the read succeeds and yields an empty optional.
  EXPECT_FALSE(wb::read_run_record(root.path(), "avatar").value());

  auto record = wb::read_run_record_value(run_value()).value();
  ASSERT_TRUE(wb::write_run_record(root.path(), record).ok());
  auto back = wb::read_run_record(root.path(), "avatar");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->value(), record);

  auto invalid = record;
  invalid.pid = 0;
  EXPECT_EQ(wb::write_run_record(root.path(), invalid).error(), "run.pid must be non-zero");

  auto path = wb::run_record_path(root.path(), "avatar");
  write_file(path, "{");
  EXPECT_TRUE(wb::read_run_record(root.path(), "avatar").error().starts_with("failed to parse " + path.string() + ": "));

  EXPECT_TRUE(wb::clear_run_record(root.path(), "avatar").ok());
  // The second clear finds no file and still succeeds. The first removed a file that could not be
  // parsed, so clearing does not depend on a readable record.
  EXPECT_TRUE(wb::clear_run_record(root.path(), "avatar").ok());
  EXPECT_FALSE(fs::exists(path));
  fs::create_directories(path / "x");
  EXPECT_TRUE(wb::remove_run_record_file(path).error().starts_with("failed to remove " + path.string() + ": "));
}

TEST(PkgRunRecord, ProcessPrimitivesAndUniquePaths) {
  EXPECT_TRUE(wb::process_alive(::getpid()));
  // On POSIX, kill with pid 0 addresses the caller's whole process group, so 0 must not be taken
  // for an ordinary process.
  EXPECT_FALSE(wb::process_alive(0));
  EXPECT_FALSE(wb::signal_process(0, "TERM", true));
  // HUP is not an accepted name here. Had it been delivered, its default action would have ended
  // the test process itself.
  EXPECT_FALSE(wb::signal_process(::getpid(), "HUP", false));

  std::vector<fs::path> paths{"/a/b", "/c"};
  // Doubled and trailing slashes do not make a new path, so "/a//b/" matches "/a/b" and the list
  // stays at two.
  wb::push_unique_path(paths, "/a//b/");
  EXPECT_EQ(paths.size(), 2u);
  wb::push_unique_path(paths, "/a/b/c");
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], "/a/b");
}

TEST(PkgMarker, ManagedMarkerRules) {
  ostrel::testlib::TempDir dir;
  auto marker = dir / "marker.json";
  auto target = dir / "skills" / "notes";
  // Checks the marker anew on each call, so a step below can change the file and ask again. The
  // target is never created, so the differing answers come from the marker alone.
  auto check = [&] { return wb::check_managed_marker(marker, "workbench-skill", "avatar", "Workbench Skill", target); };
  const std::string asset = "Workbench Skill " + target.string();

  EXPECT_EQ(check().error(), "refusing to overwrite unmanaged " + asset);
  fs::create_directories(marker);
  EXPECT_EQ(check().error(), "refusing to overwrite unmanaged " + asset);
  fs::remove(marker);

  struct Case {
    const char *text;
    // Empty when the marker permits the overwrite. A missing managedBy, a wrong kind or a
    // non-object makes the marker invalid, while a missing workbenchId is reported like a foreign
    // one. The extra version key in the first case does no harm.
    std::string error;
  } cases[] = {
      {R"({"managedBy":"veltan-desktop-workbench-installer","kind":"workbench-skill","workbenchId":"avatar","version":"0"})", ""},
      {R"({"managedBy":"veltan-desktop-workbench-installer","kind":"workbench-cli","workbenchId":"avatar"})",
       "refusing to overwrite " + asset + " with invalid managed marker"},
      {R"({"kind":"workbench-skill","workbenchId":"avatar"})", "refusing to overwrite " + asset + " with invalid managed marker"},
      {R"([1,2])", "refusing to overwrite " + asset + " with invalid managed marker"},
      {R"({"managedBy":"veltan-desktop-workbench-installer","kind":"workbench-skill","workbenchId":"other"})",
       "refusing to overwrite " + asset + " managed by different Workbench"},
      {R"({"managedBy":"veltan-desktop-workbench-installer","kind":"workbench-skill"})",
       "refusing to overwrite " + asset + " managed by different Workbench"},
  };
  for (const auto &c : cases) {
    write_file(marker, c.text);
    EXPECT_EQ(check().error(), c.error) << c.text;
  }
  write_file(marker, "not json");
  EXPECT_TRUE(check().error().starts_with("failed to parse " + marker.string() + ": "));
}

}  // namespace
