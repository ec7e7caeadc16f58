#pragma once
// Starting the fake sidecar for the Workbench run tests. Every test stops
// what it started; a Sidecar left over is killed by its destructor.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "testlib/testlib.hpp"
#include "workbench/sidecars/sidecar_handle.hpp"
#include "workbench/packages/run_record.hpp"
#include "workbench/sidecars/sidecar_processes.hpp"

namespace ostrel::workbench_test {

inline std::filesystem::path fake_sidecar_program() {
  return testlib::build_dir() / "tests" / "fake-sidecar";
}

// A copy of the fake sidecar at `path`, so a test's process listing only
// finds its own copies.
inline void install_fake_sidecar(const std::filesystem::path &path) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(fake_sidecar_program(), path,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

inline void write_sidecar_config(const std::filesystem::path &dir, const nlohmann::json &config) {
  std::filesystem::create_directories(dir);
  testlib::write_file(dir / "sidecar.json", config.dump());
}

// Spawns `program` in `dir` as the leader of its own process group.
inline platform::Child spawn_sidecar(const std::filesystem::path &dir,
                                     const std::filesystem::path &program = fake_sidecar_program(),
                                     platform::Environment env = platform::Environment::inherited()) {
  platform::SpawnOptions options;
  options.program = program;
  options.working_directory = dir;
  options.group = platform::ProcessGroup::new_group;
  options.environment = std::move(env);
  options.kill_on_drop = true;
  auto child = platform::spawn(options);
  if (!child) throw std::runtime_error(child.error());
  return std::move(child).value();
}

inline std::shared_ptr<workbench_sidecar_installer::WorkbenchProcessHandle> handle_of(
    platform::Child child, std::string version = "1.0.0") {
  return std::make_shared<workbench_sidecar_installer::WorkbenchProcessHandle>(
      std::move(child), "acct-1", "http://127.0.0.1:1", "digest", std::move(version));
}

// Waits until `path` exists (a fake writes it once it is set up).
inline bool wait_for_file(const std::filesystem::path &path,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Kills a process the test started (by its own pid) if a failed test left it.
inline void kill_if_alive(std::uint32_t pid) {
  if (pid > 0 && workbench_sidecar_installer::process_alive(pid))
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace ostrel::workbench_test
