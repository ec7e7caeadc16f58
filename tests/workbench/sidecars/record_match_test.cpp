// Whether a run record belongs to an installed package.

#include <gtest/gtest.h>

#include "testlib/testlib.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/sidecars/discovery_installed.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace fs = std::filesystem;

class RunDiscoveryTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir / "home"; }
  // Spells the package layout out by hand: wb-a at 1.0.0 lies in
  // home/workbenches/packages/wb-a/1.0.0.
  fs::path package(const std::string &id, const std::string &version) const {
    return root() / "workbenches" / "packages" / id / version;
  }
  // Returns void because ASSERT_TRUE needs it. A failed assertion here leaves this helper but does
  // not stop the calling test by itself.
  void install(const std::string &id, const std::string &version, const std::string &entrypoint = "bin/run") {
    WorkbenchPackageManifest m;
    m.schema_version = 1;
    m.entrypoint = entrypoint;
    m.host_env = "VELTAN_SIDECAR_HOST";
    m.port_env = "VELTAN_SIDECAR_PORT";
    m.health_path = "/health";
    m.version_path = "/version";
    m.startup_timeout_seconds = 5;
    fs::create_directories(package(id, version));
    ASSERT_TRUE(write_manifest_file(package(id, version), m).ok());
  }
  testlib::TempDir dir;
};

TEST_F(RunDiscoveryTest, RunRecordsMatchOnlyTheirInstallation) {
  install("wb-a", "1.0.0");
  WorkbenchRunRecord run;
  run.workbench_id = "wb-a";
  run.version = "1.0.0";
  run.entrypoint = "bin/run";
  // The trailing slash makes the recorded text differ from the installed path, yet the match must
  // still hold.
  run.package_dir = package("wb-a", "1.0.0").string() + "/";
  EXPECT_TRUE(run_record_matches_installation(run, "wb-a", "1.0.0", package("wb-a", "1.0.0"), "bin/run"));
  // Each refusal changes one argument of the matching call. Here it is the version, while the
  // directory still ends in 1.0.0.
  EXPECT_FALSE(run_record_matches_installation(run, "wb-a", "2.0.0", package("wb-a", "1.0.0"), "bin/run"));
  // "./bin/run" leads to the same file as "bin/run" but does not match, so the entrypoint has to
  // be spelled as recorded.
  EXPECT_FALSE(run_record_matches_installation(run, "wb-a", "1.0.0", package("wb-a", "1.0.0"), "./bin/run"));
}

}  // namespace
}  // namespace ostrel::workbench_sidecar_installer
