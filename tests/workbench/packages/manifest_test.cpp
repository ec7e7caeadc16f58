#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "support/json/json.hpp"
#include "testlib/testlib.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/packages/requests.hpp"

namespace wb = ostrel::workbench_sidecar_installer;
namespace json = ostrel::support::json;
namespace fs = std::filesystem;

namespace {

json::Value base_manifest() {
  return json::parse(R"({"schemaVersion":1,"entrypoint":"bin/sidecar","hostEnv":"SIDE_HOST",
    "portEnv":"SIDE_PORT","healthPath":"/health","versionPath":"/version",
    "startupTimeoutSeconds":30})")
      .value();
}

// The validation text of the base manifest with `patch` merged in ("" = valid).
std::string check(const std::string &patch) {
  auto value = base_manifest();
  value.update(json::parse(patch).value());
  auto manifest = wb::read_manifest(value);
  if (!manifest) return "read: " + manifest.error();
  auto validated = wb::validate_manifest(*manifest);
  return validated.error();
}

TEST(PkgManifest, ValidationTable) {
  struct Case {
    const char *patch;
    const char *error;
  } cases[] = {
      {"{}", ""},
      {R"({"cli":null})", ""},
      {R"({"schemaVersion":2})", "unsupported workbench package manifest schemaVersion=2"},
      {R"({"schemaVersion":256})", "read: invalid value: integer `256`, expected u8"},
      {R"({"startupTimeoutSeconds":4})", "manifest.startupTimeoutSeconds must be between 5 and 120 seconds"},
      {R"({"startupTimeoutSeconds":121})", "manifest.startupTimeoutSeconds must be between 5 and 120 seconds"},
      {R"({"startupTimeoutSeconds":5})", ""},
      {R"({"startupTimeoutSeconds":120})", ""},
      {R"({"entrypoint":"../x"})", "manifest.entrypoint must not escape the package root"},
      {R"({"hostEnv":"VELTAN_SIDECAR_PORT"})", "manifest.hostEnv conflicts with a reserved sidecar environment variable"},
      {R"({"hostEnv":"VELTAN_SIDECAR_HOST"})", ""},
      {R"({"portEnv":"VELTAN_SIDECAR_PORT"})", ""},
      {R"({"portEnv":"VELTAN_HOME"})", "manifest.portEnv conflicts with a reserved sidecar environment variable"},
      {R"({"hostEnv":"9PORT"})", "manifest.hostEnv must start with an uppercase letter or underscore"},
      {R"({"hostEnv":"PORT-1"})", "manifest.hostEnv contains unsupported characters"},
      {R"({"portEnv":""})", "manifest.portEnv must be a valid environment variable name"},
      {R"({"portEnv":"SIDE_HOST"})", "manifest.hostEnv and manifest.portEnv must be different"},
      {R"({"healthPath":"health"})", "manifest.healthPath must be an absolute HTTP path"},
      {R"({"healthPath":"/a/../b"})", "manifest.healthPath must be an absolute HTTP path"},
      {R"({"versionPath":"/a\\b"})", "manifest.versionPath must be an absolute HTTP path"},
      {R"({"healthPath":"/health?full=1"})", ""},
      {R"({"cli":{"source":"/bin/x","shimName":"x"}})", "manifest.cli.source must not be absolute"},
      {R"({"cli":{"source":"bin/x","shimName":"x y"}})", "manifest.cli.shimName contains unsupported characters"},
      {R"({"cli":["bin/x"]})", "read: invalid length 1, expected struct WorkbenchCliManifest with 2 elements"},
      {R"({"skills":[{"sourceDir":"s","targetName":"notes"},{"sourceDir":"t","targetName":"notes"}]})",
       "manifest.skills[1].targetName duplicates another managed Skill"},
      {R"({"skills":[{"sourceDir":"s","targetName":"Notes"}]})", "manifest.skills[0].targetName is not a valid Skill name"},
      {R"({"skills":[{"sourceDir":"","targetName":"n"}]})", "manifest.skills[0].sourceDir must be a relative package path"},
      {R"({"skills":[["s","n","abc"]]})", "packageSha256 must be a 64 character hex SHA-256 digest"},
  };
  for (const auto &c : cases) EXPECT_EQ(check(c.patch), c.error) << c.patch;
}

TEST(PkgManifest, MissingFieldsAndPositionalForm) {
  auto value = base_manifest();
  value.erase("hostEnv");
  EXPECT_EQ(wb::read_manifest(value).error(), "missing field `hostEnv`");

  auto positional = json::parse(R"([1,"bin/s","H","P","/h","/v",30,["bin/c","c"],[["sk","notes"]]])").value();
  auto read = wb::read_manifest(positional);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_TRUE(read->cli);
  EXPECT_EQ(read->cli->shim_name, "c");
  ASSERT_EQ(read->skills.size(), 1u);
  EXPECT_EQ(read->skills[0].target_name, "notes");
  EXPECT_FALSE(read->skills[0].content_sha256);

  // Optional trailing positions may be left off; required ones may not.
  EXPECT_TRUE(wb::read_manifest(json::parse(R"([1,"e","H","P","/h","/v",30])").value()).ok());
  EXPECT_EQ(wb::read_manifest(json::parse(R"([1,"e","H","P","/h","/v"])").value()).error(),
            "invalid length 6, expected struct WorkbenchPackageManifest with 9 elements");
}

// The install request reads its manifest with the manifest's own reader, so
// the command's argument extraction refuses a malformed one.
TEST(PkgManifest, InstallRequestReadsItsManifest) {
  auto request_with = [](const json::Value &manifest) {
    auto input = json::parse(R"({"workbenchId":"notes","workbenchCode":"notes","version":"1.0",
      "platform":"linux","arch":"x64","packageUrl":"https://pkg.example.com/a.zip",
      "packageSha256":"aa","packageSizeBytes":1})").value();
    input["manifest"] = manifest;
    return wb::read_install_request(input);
  };
  auto without_host = base_manifest();
  without_host.erase("hostEnv");
  auto wide_schema = base_manifest();
  wide_schema["schemaVersion"] = 256;
  struct Case {
    json::Value manifest;
    const char *error;
  } cases[] = {
      {base_manifest(), ""},
      {json::parse(R"([1,"bin/s","H","P","/h","/v",30])").value(), ""},
      {json::parse(R"([1,"bin/s"])").value(),
       "invalid length 2, expected struct WorkbenchPackageManifest with 9 elements"},
      {without_host, "missing field `hostEnv`"},
      {wide_schema, "invalid value: integer `256`, expected u8"},
      {json::parse(R"("bin/s")").value(), "invalid type: string \"bin/s\", expected struct WorkbenchPackageManifest"},
  };
  for (const auto &c : cases) {
    auto read = request_with(c.manifest);
    EXPECT_EQ(read ? "" : read.error(), c.error) << c.manifest.dump();
  }
  auto positional = request_with(json::parse(R"([1,"bin/s","H","P","/h","/v",30,["bin/c","c"]])").value());
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(positional->manifest.cli, (wb::WorkbenchCliManifest{"bin/c", "c"}));
  EXPECT_EQ(positional->manifest.startup_timeout_seconds, 30u);
}

TEST(PkgManifest, FileRoundTripLeavesOutEmptyParts) {
  ostrel::testlib::TempDir dir;
  auto manifest = wb::read_manifest(base_manifest()).value();
  ASSERT_TRUE(wb::write_manifest_file(dir.path(), manifest).ok());
  auto text = ostrel::testlib::read_file(dir / "package_manifest.json");
  EXPECT_EQ(text.find("cli"), std::string::npos);
  EXPECT_EQ(text.find("skills"), std::string::npos);
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 1,\n  \"entrypoint\""));
  EXPECT_EQ(wb::read_manifest_file(dir.path()).value(), manifest);

  manifest.cli = wb::WorkbenchCliManifest{"bin/c", "c"};
  manifest.skills.push_back({"skills/n", "notes", std::string(64, 'b')});
  ASSERT_TRUE(wb::write_manifest_file(dir.path(), manifest).ok());
  EXPECT_EQ(wb::read_manifest_file(dir.path()).value(), manifest);

  ostrel::testlib::write_file(dir / "package_manifest.json", "{\"schemaVersion\":1} x");
  auto bad = wb::read_manifest_file(dir.path());
  EXPECT_TRUE(bad.error().starts_with("failed to parse Workbench manifest " +
                                      (dir / "package_manifest.json").string() + ": "))
      << bad.error();
  fs::remove(dir / "package_manifest.json");
  EXPECT_TRUE(wb::read_manifest_file(dir.path()).error().starts_with("failed to read Workbench manifest "));
}

TEST(PkgManifest, EntrypointResolution) {
  ostrel::testlib::TempDir dir;
  auto pkg = dir / "pkg";
  fs::create_directories(pkg / "bin");
  ostrel::testlib::write_file(pkg / "bin" / "run", "#!/bin/sh\n");
  ostrel::testlib::write_file(dir / "outside", "x");
  fs::create_symlink(dir / "outside", pkg / "bin" / "escape");

  auto resolved = wb::resolve_entrypoint(pkg, "bin/run");
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(*resolved, fs::canonical(pkg / "bin" / "run"));
  EXPECT_EQ(wb::resolve_entrypoint(pkg, "bin/escape").error(), "Workbench entrypoint escapes the package root");
  EXPECT_EQ(wb::resolve_entrypoint(pkg, "bin").error(), "Workbench entrypoint is not a file");
  EXPECT_TRUE(wb::resolve_entrypoint(pkg, "bin/missing").error().starts_with("failed to resolve Workbench entrypoint: "));
  EXPECT_EQ(wb::resolve_package_path(pkg, "bin/escape", "manifest.cli.source").error(),
            "manifest.cli.source escapes the package root");

  struct Mode {
    mode_t before, after;
  } modes[] = {{0644, 0744}, {0711, 0711}, {0600, 0700}};
  for (auto m : modes) {
    ASSERT_EQ(::chmod((pkg / "bin" / "run").c_str(), m.before), 0);
    ASSERT_TRUE(wb::ensure_executable(pkg / "bin" / "run").ok());
    struct stat info {};
    ASSERT_EQ(::stat((pkg / "bin" / "run").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, m.after) << std::oct << m.before;
  }
}

}  // namespace
