// Where the connector resources are looked for, in order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testlib/testlib.hpp"
#include "workbench/sidecars/sidecar_launch.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace fs = std::filesystem;
// Passed in rather than taken from the machine, so the expected folder names are the same wherever
// the test runs.
constexpr std::string_view kTriple = "aarch64-apple-darwin";

TEST(RunLaunchTest, BundleCandidatesAreListedOnceInOrder) {
  const fs::path bundle = "/Apps/Ostrel.app";
  // The second argument is the executable's path, and its parent folder becomes the second base.
  auto bases = connector_base_dirs(bundle / "Contents" / "Resources", bundle / "Contents" / "MacOS" / "ostrel");
  EXPECT_THAT(bases, ::testing::ElementsAre(bundle / "Contents" / "Resources", bundle / "Contents" / "MacOS"));
  const std::string runtime = "binaries/sidecars/veltan-runtime-runtime-aarch64-apple-darwin";
  // Without a runtime directory, each base gives three candidates: the runtime folder's resources,
  // the runtime folder itself, then the base's own resources. Two bases give six, and the first
  // base's three come before the second's.
  EXPECT_THAT(connector_resource_candidates(std::nullopt, bases, kTriple),
              ::testing::ElementsAre(bundle / "Contents/Resources" / runtime / "resources",
                                     bundle / "Contents/Resources" / runtime,
                                     bundle / "Contents/Resources/resources",
                                     bundle / "Contents/MacOS" / runtime / "resources",
                                     bundle / "Contents/MacOS" / runtime, bundle / "Contents/MacOS/resources"));
}

TEST(RunLaunchTest, TheRuntimesOwnResourcesComeFirst) {
  testlib::TempDir dir;
  const auto runtime = dir / "runtime";
  const auto base = dir / "base";
  fs::create_directories(runtime);
  fs::create_directories(base / "resources");
  // The runtime folder exists but has no resources subfolder yet, so the folder itself is chosen,
  // even though base/resources exists.
  EXPECT_EQ(resolve_connector_resource_dir(runtime, {base}, kTriple).value(), runtime);
  fs::create_directories(runtime / "resources");
  // Once runtime/resources exists, it wins over its parent.
  EXPECT_EQ(resolve_connector_resource_dir(runtime, {base}, kTriple).value(), runtime / "resources");
  EXPECT_EQ(resolve_connector_resource_dir(std::nullopt, {base}, kTriple).value(), base / "resources");
  // The base does not exist on disk, so no candidate is left and the result is an error.
  EXPECT_EQ(resolve_connector_resource_dir(std::nullopt, {dir / "none"}, kTriple).error(),
            "VELTAN_CONNECTOR_RESOURCE_DIR cannot be resolved from bundled Ostrel resources");
}

}  // namespace
}  // namespace ostrel::workbench_sidecar_installer
