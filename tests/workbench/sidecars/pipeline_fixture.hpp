/*
 * Gives tests a set of Workbench services whose callbacks answer from one temporary directory and
 * from the fixture's own fields. A test usually writes a package with install_package, passes
 * services and a request to the function under test, then reads the recorded statuses or the files
 * the sidecar wrote. The callbacks capture this, so services must not be used after the fixture is
 * gone. Sidecars started through services are tracked in state, which the destructor uses to stop
 * them.
 */
#pragma once
// An installed Workbench package around the fake sidecar, a runtime home in
// a temporary directory, and services that record every status event.

#include <mutex>
#include <vector>

#include "server/runtime_control_store.hpp"
#include "shell/task.hpp"
#include "sidecar_fixture.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/sidecars/sidecar_services.hpp"
#include "workbench/sidecars/sidecar_supervision.hpp"
#include "workbench/sidecars/status_records.hpp"

namespace ostrel::workbench_test {

namespace wb = workbench_sidecar_installer;

class PipelineFixture {
 public:
  PipelineFixture() {
    std::filesystem::create_directories(connector_dir());
    services.state = &state;
    services.emit_status = [this](const support::json::Value &status) {
      std::lock_guard lock(mutex_);
      events_.push_back(status);
    };
    services.store = [this]() -> Result<runtime_control_store::RuntimeControlStore> {
      return runtime_control_store::at_root(root());
    };
    services.data_home = [this]() -> Result<std::filesystem::path> { return dir.path() / "data"; };
    services.connector_resource_dir = [this](const runtime_control_store::RuntimeControlStore &)
        -> Result<std::filesystem::path> { return connector_dir(); };
    // The URL is read when the task runs, so a test can set memory_url after construction. The
    // coroutine reaches its capture through the lambda object, so the callable must outlive the
    // task.
    services.memory_base_url = [this](const std::string &) -> shell::Task<std::string> {
      co_return memory_url;
    };
    services.service_base_url = "https://service.test";
    // Fixed to match the darwin and arm64 of ensure_request, whatever machine runs the tests.
    services.target = platform::kMacosArm64;
  }
  // The body runs before the members are destroyed, so state and the home directory still exist
  // here. The result is dropped, as a destructor has no way to return it.
  ~PipelineFixture() { (void)wb::stop_all_workbench_sidecars(state, root()); }

  std::filesystem::path root() const { return dir.path() / "home"; }
  std::filesystem::path connector_dir() const { return dir.path() / "connector"; }
  std::filesystem::path package_dir(const std::string &id, const std::string &version) const {
    return wb::installed_package_dir(root(), id, version);
  }

  // Static because install_package uses it as a default argument, which a non-static member could
  // not be.
  static wb::WorkbenchPackageManifest manifest() {
    wb::WorkbenchPackageManifest m;
    m.schema_version = 1;
    m.entrypoint = "bin/sidecar";
    m.host_env = "WB_HOST";
    m.port_env = "WB_PORT";
    m.health_path = "/health";
    m.version_path = "/version";
    m.startup_timeout_seconds = 5;
    return m;
  }

  // A package on disk: manifest, the fake sidecar as entrypoint, its config.
  std::filesystem::path install_package(const std::string &id, const std::string &version,
                                        nlohmann::json config = nlohmann::json::object(),
                                        const wb::WorkbenchPackageManifest &m = manifest()) {
    const auto dir = package_dir(id, version);
    std::filesystem::create_directories(dir);
    install_fake_sidecar(dir / "bin" / "sidecar");
    // Set after the caller's config is taken, so it replaces any envFile given there and env.json
    // is always the name to read.
    config["envFile"] = "env.json";
    write_sidecar_config(dir, config);
    // Throws because gtest's ASSERT macros cannot be used in a function that returns a value.
    if (auto written = wb::write_manifest_file(dir, m); !written) throw std::runtime_error(written.error());
    return dir;
  }

  wb::WorkbenchSidecarEnsureRequest ensure_request(const std::string &id, const std::string &version) const {
    return {id, id, version, "darwin", "arm64"};
  }

  std::vector<support::json::Value> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Works on the copy from events(), so the lock is not held here. An event without "state" makes
  // at() throw.
  std::vector<std::string> event_states() {
    std::vector<std::string> states;
    for (const auto &e : events()) states.push_back(e.at("state").get<std::string>());
    return states;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Declared before state and services, so the directory is removed after both are destroyed.
  testlib::TempDir dir;
  wb::WorkbenchSidecarState state;
  wb::WorkbenchServices services;
  std::string memory_url;

 private:
  std::mutex mutex_;
  std::vector<support::json::Value> events_;
};

}  // namespace ostrel::workbench_test
