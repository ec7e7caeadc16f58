// The install pipeline with the real sidecar start: a reinstall of the
// installed version whose sidecar dies at start keeps the working copy.

#include "workbench/packages/install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "../packages/zip_fixture.hpp"
#include "pipeline_fixture.hpp"
#include "shell/task.hpp"
#include "support/crypto.hpp"
#include "support/hex.hpp"
#include "testlib/https_fixture.hpp"
#include "workbench/sidecars/sidecar_ensure.hpp"
#include "workbench/sidecars/sidecar_install_services.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

// Both packages share one id and version, so a second install() is a reinstall over the first.
// Packages are told apart by their zip name, which is the key into zips_.
class RunInstallTest : public ::testing::Test, public workbench_test::PipelineFixture {
 protected:
  void SetUp() override {
    const auto program = testlib::read_file(workbench_test::fake_sidecar_program());
    // The two zips carry the same program and differ in sidecar.json: "good" has its environment
    // written to env.json, while "broken" exits at start.
    for (const auto &[name, config] : {std::pair<std::string, std::string>{"good", R"({"envFile":"env.json"})"},
                                       {"broken", R"({"exitAfterMs":0})"}})
      zips_[name] = pkgtest::make_zip({{"bin/sidecar", program, 0100755}, {"sidecar.json", config, 0100644}});
    // The captured name is the zips_ key, so /good.zip serves zips_["good"]. An unknown name makes
    // at() throw.
    pkg_.server().Get(R"(/(\w+)\.zip)", [this](const httplib::Request &req, httplib::Response &res) {
      res.set_content(zips_.at(req.matches[1]), "application/zip");
    });
    pkg_.start();
  }

  // Digest and size come from the same bytes the server hands out, so the request describes the
  // download exactly and the outcome depends on how the sidecar starts.
  Result<WorkbenchSidecarResult> install(const std::string &zip) {
    WorkbenchSidecarInstallRequest r;
    r.workbench_id = r.workbench_code = "wb-1";
    r.version = "1.0.0";
    r.platform = "darwin";
    r.arch = "arm64";
    r.package_url = pkg_.url("/" + zip + ".zip");
    r.package_sha256 = support::encode_hex(support::sha256(zips_.at(zip)));
    r.package_size_bytes = zips_.at(zip).size();
    r.manifest = manifest();
    auto install_services = install_services_for(services);
    install_services.target = services.target;
    // The download gets the fixture's CA file and resolve entry, so the package URL reaches the
    // local HTTPS server.
    install_services.download = {pkg_.ca_file().string(), {pkg_.resolve_entry()}};
    const auto context = validate_sidecar_auth_context({"acct-1", std::nullopt, "token"}).value();
    return shell::run_inline(
        workbench_sidecar_installer::install_package(root(), r, context, install_services));
  }

  // Declared before pkg_ and so destroyed after it: the map outlives the server whose handler
  // reads it.
  std::map<std::string, std::string> zips_;
  testlib::HttpsFixture pkg_;
};

TEST_F(RunInstallTest, ReinstallWhoseSidecarExitsKeepsTheWorkingCopy) {
  auto first = install("good");
  ASSERT_TRUE(first.ok()) << first.error();

  auto second = install("broken");
  EXPECT_EQ(second.error(), "Workbench Sidecar exited before becoming healthy");
  EXPECT_FALSE(process_alive(first->pid)) << "the sidecar that ran before stays stopped";
  // The config text identifies the copy: this one is from "good", whereas "broken" would show
  // exitAfterMs.
  EXPECT_EQ(testlib::read_file(package_dir("wb-1", "1.0.0") / "sidecar.json"), R"({"envFile":"env.json"})");

  // The working copy starts again.
  auto ensured = shell::run_inline(ensure_workbench_sidecar(
      services, ensure_request("wb-1", "1.0.0"), {"acct-1", std::nullopt, "token"}));
  ASSERT_TRUE(ensured.ok()) << ensured.error();
  EXPECT_TRUE(process_alive(ensured->pid));
}

}  // namespace
}  // namespace ostrel::workbench_sidecar_installer
