#pragma once
// Starting the fake sidecar for the Workbench run tests. Every test stops
// what it started; a Sidecar left over is killed by its destructor.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Waits until `path` exists (a fake writes it once it is set up); the
// time-out only bounds a hang.
inline bool wait_for_file(const std::filesystem::path &path,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The live processes whose environment holds this user token: a sidecar's
// and whatever it started. A test's tokens are its own.
inline std::vector<pid_t> processes_with_token(const std::string &token) {
  const std::string entry = "VELTAN_SIDECAR_USER_TOKEN=" + token;
  std::vector<pid_t> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    const auto &dir = *it;
    const auto name = dir.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(dir.path() / "environ", std::ios::binary);
    std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    while (at < environment.size()) {
      const auto end = environment.find('\0', at);
      if (environment.compare(at, (end == std::string::npos ? environment.size() : end) - at, entry) == 0) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return found;
}

// Kills, when it goes, whatever still holds the token: the processes of the
// test's own sidecars that a failed test left behind.
struct KillTokenHolders {
  std::string token;
  ~KillTokenHolders() {
    for (pid_t pid : processes_with_token(token)) ::kill(pid, SIGKILL);
  }
};

// Kills a process the test started (by its own pid) if a failed test left it.
inline void kill_if_alive(std::uint32_t pid) {
  if (pid > 0 && workbench_sidecar_installer::process_alive(pid))
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace ostrel::workbench_test
