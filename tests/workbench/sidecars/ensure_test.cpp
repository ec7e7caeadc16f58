// The ensure pipeline with the fake sidecar: start, environment, reuse,
// replacement, failures and their events.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <thread>

#include "pipeline_fixture.hpp"
#include "platform/proc_stat.hpp"
#include "server/bootstrap.hpp"
#include "server/server_host.hpp"
#include "shell/async_mutex.hpp"
#include "shell/runtime.hpp"
#include "shell/task.hpp"
#include "workbench/packages/run_record.hpp"
#include "workbench/packages/set_aside.hpp"
#include "workbench/sidecars/sidecar_ensure.hpp"
#include "workbench/sidecars/sidecar_memory.hpp"
#include "workbench/sidecars/sidecar_processes.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class RunEnsureTest : public ::testing::Test, public workbench_test::PipelineFixture {
 protected:
  WorkbenchSidecarAuthContext auth(std::string token = "user-token",
                                   std::optional<std::string> session = std::nullopt) {
    return {"acct-1", std::move(session), std::move(token)};
  }
  nlohmann::json sidecar_env(const std::string &id, const std::string &version) {
    return nlohmann::json::parse(testlib::read_file(package_dir(id, version) / "env.json"));
  }
};

TEST_F(RunEnsureTest, StartsTheSidecarWithItsEnvironmentAndRecordsIt) {
  install_package("wb-1", "1.0.0");
  memory_url = "https://memory.test";
  auto result = shell::run_inline(
      ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->base_url.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(result->package_dir, package_dir("wb-1", "1.0.0").string());
  EXPECT_FALSE(result->skill_catalog_refresh.has_value()) << "no Skill was published";
  EXPECT_THAT(event_states(), ElementsAre("starting", "running"));
  EXPECT_EQ(events().back()["pid"], result->pid);

  auto env = sidecar_env("wb-1", "1.0.0");
  const std::string port = result->base_url.substr(result->base_url.rfind(':') + 1);
  EXPECT_EQ(env["WB_HOST"], "127.0.0.1");
  EXPECT_EQ(env["WB_PORT"], port);
  EXPECT_EQ(env["VELTAN_SIDECAR_HOST"], "127.0.0.1");
  EXPECT_EQ(env["VELTAN_SIDECAR_PORT"], port);
  EXPECT_EQ(env["VELTAN_SIDECAR_ACCOUNT_ID"], "acct-1");
  EXPECT_EQ(env["VELTAN_SIDECAR_USER_TOKEN"], "user-token");
  EXPECT_EQ(env["MEMORY_API_BASE_URL"], "https://memory.test");
  EXPECT_EQ(env["MEMORY_IMPORT_GATEWAY_BASE_URL"], "https://memory.test");
  EXPECT_EQ(env["VELTAN_SERVICE_BASE_URL"], "https://service.test");
  EXPECT_EQ(env["VELTAN_HOME"], root().string());
  EXPECT_EQ(env["VELTAN_AVATAR_SERVER_ENVIRONMENT"], "prod");
  EXPECT_EQ(env["VELTAN_AVATAR_SERVER_HOME"], (dir / "data").string());
  EXPECT_EQ(env["VELTAN_AVATAR_LOG_DIR"], (dir / "data" / "avatar").string());
  EXPECT_EQ(env["VELTAN_CONNECTOR_RESOURCE_DIR"], connector_dir().string());
  for (const char *absent : {"VELTAN_SIDECAR_AUTH_STORE_PATH", "VELTAN_SIDECAR_DEVICE_SESSION_ID",
                             "VELTAN_SIDECAR_API_TOKEN"})
    EXPECT_FALSE(env.contains(absent)) << absent;

  auto run = read_run_record(root(), "wb-1").value();
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->pid, result->pid);
  EXPECT_EQ(run->base_url, result->base_url);
  EXPECT_TRUE(run->process_identity.has_value());
}

TEST_F(RunEnsureTest, DeviceSessionVariablesOnlyWithASessionAndTheHostsApiTokenNeverPasses) {
  install_package("wb-1", "1.0.0");
  ::setenv("VELTAN_SIDECAR_API_TOKEN", "host-secret", 1);
  ::setenv("VELTAN_SIDECAR_DEVICE_SESSION_ID", "host-session", 1);
  auto without = shell::run_inline(
      ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()));
  auto env = sidecar_env("wb-1", "1.0.0");
  auto with = shell::run_inline(
      ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth("other", "dev-7")));
  auto env_with = sidecar_env("wb-1", "1.0.0");
  ::unsetenv("VELTAN_SIDECAR_API_TOKEN");
  ::unsetenv("VELTAN_SIDECAR_DEVICE_SESSION_ID");
  ASSERT_TRUE(without.ok()) << without.error();
  ASSERT_TRUE(with.ok()) << with.error();
  EXPECT_FALSE(env.contains("VELTAN_SIDECAR_DEVICE_SESSION_ID"));
  EXPECT_FALSE(env.contains("VELTAN_SIDECAR_API_TOKEN"));
  EXPECT_EQ(env_with["VELTAN_SIDECAR_DEVICE_SESSION_ID"], "dev-7");
  EXPECT_EQ(env_with["VELTAN_SIDECAR_AUTH_STORE_PATH"], (dir / "data" / "auth.json").string());
  EXPECT_FALSE(env_with.contains("VELTAN_SIDECAR_API_TOKEN"));
}

TEST_F(RunEnsureTest, AHealthySidecarIsKeptAndAnotherTokenReplacesIt) {
  install_package("wb-1", "1.0.0");
  auto first =
      shell::run_inline(ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()))
          .value();
  auto again =
      shell::run_inline(ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()))
          .value();
  EXPECT_EQ(again.pid, first.pid);
  EXPECT_EQ(again.base_url, first.base_url);

  auto replaced =
      shell::run_inline(
          ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth("new-token")))
          .value();
  EXPECT_NE(replaced.pid, first.pid);
  EXPECT_FALSE(process_alive(first.pid));
  auto listed = list_processes(package_dir("wb-1", "1.0.0") / "bin" / "sidecar").value();
  EXPECT_THAT(listed, ElementsAre(replaced.pid));
}

TEST_F(RunEnsureTest, FailuresReportStartingThenError) {
  struct Case {
    std::function<void(RunEnsureTest &)> setup;
    std::string error;
  } cases[] = {
      {[](RunEnsureTest &) {},
       ""},  // the error names the missing package directory
      {[](RunEnsureTest &t) { t.install_package("wb-1", "1.0.0", {{"exitAfterMs", 0}}); },
       "Workbench Sidecar exited before becoming healthy"},
      {[](RunEnsureTest &t) {
         t.install_package("wb-1", "1.0.0", {{"versionStatus", 500}});
       },
       "Workbench Sidecar did not become healthy before timeout"},
  };
  for (auto &c : cases) {
    std::filesystem::remove_all(root());
    clear_events();
    c.setup(*this);
    const auto start = std::chrono::steady_clock::now();
    auto result = shell::run_inline(
        ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()));
    ASSERT_FALSE(result.ok());
    const auto expected =
        c.error.empty() ? "Workbench package is not installed at " + package_dir("wb-1", "1.0.0").string() : c.error;
    EXPECT_EQ(result.error(), expected);
    // Loose for a busy machine: what it tells is that no case waits on its
    // own, unbounded.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "bounded by the 5 s start-up time-out";
    EXPECT_THAT(event_states(), ElementsAre("starting", "error"));
    EXPECT_EQ(events().back()["error"], expected);
    EXPECT_FALSE(events().back().contains("pid"));
    auto map = state.sidecars.lock();
    EXPECT_TRUE(map->empty()) << "a failed start leaves nothing in the state";
    map.unlock();
    if (std::filesystem::exists(package_dir("wb-1", "1.0.0") / "bin" / "sidecar")) {
      EXPECT_TRUE(list_processes(package_dir("wb-1", "1.0.0") / "bin" / "sidecar").value().empty());
    }
  }
}

// A crash between the renames of a reinstall left the installed copy aside:
// the next start puts it back and runs it.
TEST_F(RunEnsureTest, StartRestoresACopyACrashLeftAside) {
  install_package("wb-1", "1.0.0");
  const auto aside = root() / "workbenches" / "staging" / "replaced+wb-1+1.0.0+5";
  std::filesystem::create_directories(aside.parent_path());
  std::filesystem::rename(package_dir("wb-1", "1.0.0"), aside);
  auto result = shell::run_inline(
      ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(std::filesystem::exists(aside));
  EXPECT_TRUE(std::filesystem::exists(package_dir("wb-1", "1.0.0") / "env.json"));
}

// A host killed in a reinstall after the new copy's sidecar started, before
// the install was recorded: the next start puts the old copy back, and the
// sidecar of the new copy (with the worker it double-forked) is stopped
// before its copy is retired, not left running from a deleted folder.
TEST_F(RunEnsureTest, RecoveryStopsTheSidecarOfTheCopyItRetires) {
  install_package("wb-1", "1.0.0", {{"which", "old"}});
  WorkbenchInstallRegistry registry;
  registry.schema_version = 1;
  registry.updated_at = "2026-12-31T10:00:00Z";
  WorkbenchInstallRecord item;
  item.workbench_id = item.workbench_code = "wb-1";
  item.version = "1.0.0";
  item.platform = "darwin";
  item.arch = "arm64";
  item.package_dir = package_dir("wb-1", "1.0.0").string();
  item.manifest_path = (package_dir("wb-1", "1.0.0") / "package_manifest.json").string();
  item.package_sha256 = std::string(64, 'a');
  item.package_size_bytes = 1;
  item.installed_at = item.updated_at = registry.updated_at;
  registry.items.push_back(item);
  ASSERT_TRUE(write_registry(registry_path(root()), registry).ok());

  auto aside = set_aside_installed(root(), "wb-1", "1.0.0", Replacement{std::string(64, 'b'), 2});
  ASSERT_TRUE(aside.ok() && aside->has_value());
  const auto copy = install_package("wb-1", "1.0.0", {{"which", "new"}, {"workers", {"detached"}}});
  auto env = platform::Environment::inherited();
  env.set("VELTAN_HOME", root().string());
  env.set("VELTAN_SIDECAR_PORT", "4712");
  auto orphan = workbench_test::spawn_sidecar(copy, copy / "bin" / "sidecar", env);
  ASSERT_TRUE(workbench_test::wait_for_file(copy / "worker-detached.pid", 20s));
  const auto worker = static_cast<pid_t>(std::stoi(testlib::read_file(copy / "worker-detached.pid")));

  auto result = shell::run_inline(
      ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(nlohmann::json::parse(testlib::read_file(package_dir("wb-1", "1.0.0") / "sidecar.json"))["which"], "old");
  EXPECT_TRUE(orphan.try_wait().value().has_value()) << "the new copy's sidecar runs on";
  auto gone = [&] {
    auto stat = platform::read_proc_stat(worker);
    return !stat || stat->state == 'Z';
  };
  for (int i = 0; i < 2000 && !gone(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone()) << "its worker runs on";
  if (!gone()) ::kill(worker, SIGKILL);
}

TEST_F(RunEnsureTest, AnUpdateStoppingTheServicesRefusesEnsure) {
  install_package("wb-1", "1.0.0");
  std::atomic<bool> stopping{true};
  services.services_stopping = &stopping;
  auto result = shell::run_inline(
      ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "update_installing");
  EXPECT_THAT(event_states(), ElementsAre("starting", "error"));
}

TEST_F(RunEnsureTest, AnInvalidAuthContextIsRefusedBeforeAnyEvent) {
  install_package("wb-1", "1.0.0");
  auto result = shell::run_inline(
      ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth("   ")));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(events().empty());
  auto repaired = shell::run_inline(repair_workbench_sidecar(services, {"wb-1"}, auth("  ")));
  EXPECT_FALSE(repaired.ok());
  EXPECT_TRUE(events().empty());
}

TEST_F(RunEnsureTest, RestartOfAnInstalledButStoppedWorkbenchStartsIt) {
  install_package("wb-1", "1.0.0");
  auto first =
      shell::run_inline(ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()))
          .value();
  ASSERT_TRUE(stop_all_workbench_sidecars(state, root()).ok());
  EXPECT_FALSE(process_alive(first.pid));
  auto restarted = shell::run_inline(restart_workbench_sidecar(services, {"wb-1"}, auth()));
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_NE(restarted->pid, first.pid);
  auto unknown = shell::run_inline(restart_workbench_sidecar(services, {"wb-9"}, auth()));
  EXPECT_EQ(unknown.error(), "Workbench wb-9 is not installed");
}

// A start still waiting for health when the exit stop-all runs stops its own
// process and records nothing; a start that begins afterwards spawns nothing.
TEST_F(RunEnsureTest, StartsUnderWayAtExitLeaveNothingRunning) {
  auto slow = manifest();
  slow.startup_timeout_seconds = 120;
  install_package("wb-1", "1.0.0", {{"listenDelayMs", 120000}, {"pidFile", "sidecar.pid"}}, slow);
  const auto pid_file = package_dir("wb-1", "1.0.0") / "sidecar.pid";
  std::optional<Result<WorkbenchSidecarResult>> outcome;
  std::thread ensure([&] {
    outcome = shell::run_inline(
        ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()));
  });
  const bool spawned = workbench_test::wait_for_file(pid_file, 20s);
  const auto stopped = stop_all_workbench_sidecars_on_exit(state, root());
  ensure.join();
  ASSERT_TRUE(spawned);
  const pid_t pid = std::stoi(testlib::read_file(pid_file));
  EXPECT_TRUE(stopped.ok()) << stopped.error();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->error(), kSidecarStartAtExit);
  EXPECT_EQ(::kill(-pid, 0), -1) << "the sidecar's process group is still there";
  EXPECT_EQ(errno, ESRCH);
  workbench_test::kill_if_alive(static_cast<std::uint32_t>(pid));
  EXPECT_FALSE(read_run_record(root(), "wb-1").value().has_value());
  EXPECT_TRUE(state.sidecars.lock()->empty());
  EXPECT_THAT(event_states(), ElementsAre("starting", "error"));

  std::filesystem::remove(pid_file);
  auto later = shell::run_inline(
      ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()));
  EXPECT_EQ(later.error(), kSidecarStartAtExit);
  EXPECT_FALSE(std::filesystem::exists(pid_file));
}

// The memory lookup of a start waits for the local server's bootstrap
// (LIFECYCLE_LOCK). Meanwhile the start holds no pooled thread: with one task
// thread and one blocking thread, other work still runs.
TEST_F(RunEnsureTest, AStartWaitingForTheBootstrapHoldsNoPooledThread) {
  install_package("wb-1", "1.0.0");
  std::promise<void> reached;
  auto at_lock = reached.get_future();
  veltan_server::ServerHost host;
  host.resource_dir = [this]() -> Result<std::filesystem::path> {
    return dir.path() / "resources";
  };
  // The last step before the bootstrap's turn at the lock.
  host.server_home = [this, &reached]() -> Result<std::filesystem::path> {
    reached.set_value();
    return dir.path() / "server-home";
  };
  host.worker = [](const veltan_server::BootstrapRequest &,
                   const veltan_server::BootstrapSettings &,
                   const std::atomic<bool> *) -> Result<veltan_server::BootstrapConnection> {
    return fail("no local server here");
  };
  services.memory_base_url = [host](const std::string &account_id) {
    return sidecar_memory_base_url(host, account_id);
  };

  shell::Runtime runtime(shell::Runtime::Limits{.task_threads = 1, .blocking_threads = 1});
  auto held = veltan_server::lifecycle_lock().lock();
  std::promise<Result<WorkbenchSidecarResult>> answer;
  auto answered = answer.get_future();
  const auto request = ensure_request("wb-1", "1.0.0");
  const auto context = auth();
  runtime.spawn([](const WorkbenchServices &services, const WorkbenchSidecarEnsureRequest &request,
                   const WorkbenchSidecarAuthContext &context,
                   std::promise<Result<WorkbenchSidecarResult>> &answer) -> shell::Task<void> {
    auto ensuring = shell::on_blocking_pool(ensure_workbench_sidecar(services, request, context));
    answer.set_value(co_await std::move(ensuring));
  }(services, request, context, answer));
  ASSERT_EQ(at_lock.wait_for(30s), std::future_status::ready);

  auto other = runtime.spawn_blocking([] { return 7; });
  auto ran = std::async(std::launch::async, [&other] { return other.wait(); });
  ASSERT_EQ(ran.wait_for(30s), std::future_status::ready) << "the start held the blocking thread";
  EXPECT_EQ(ran.get().value(), 7);
  EXPECT_EQ(answered.wait_for(0s), std::future_status::timeout);

  held.unlock();
  ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
  auto result = answered.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(sidecar_env("wb-1", "1.0.0").at("MEMORY_API_BASE_URL"), "")
      << "a failed lookup starts without memory";
}

// A start whose health wait the run time's shutdown cuts short (its next
// poll dropped, the task destroyed) still stops what it spawned.
TEST_F(RunEnsureTest, AStartCutShortByTheShutdownStopsItsSidecar) {
  auto slow = manifest();
  slow.startup_timeout_seconds = 120;
  install_package("wb-1", "1.0.0", {{"listenDelayMs", 120000}, {"pidFile", "sidecar.pid"}}, slow);
  const auto pid_file = package_dir("wb-1", "1.0.0") / "sidecar.pid";
  // A bound no busy machine reaches, so the shutdown always gets to the task.
  shell::Runtime runtime(shell::Runtime::Limits{.stop_bound = 60s});
  const auto request = ensure_request("wb-1", "1.0.0");
  const auto context = auth();
  runtime.spawn([](const WorkbenchServices &services, const WorkbenchSidecarEnsureRequest &request,
                   const WorkbenchSidecarAuthContext &context) -> shell::Task<void> {
    auto ensuring = shell::on_blocking_pool(ensure_workbench_sidecar(services, request, context));
    (void)co_await std::move(ensuring);
  }(services, request, context));
  ASSERT_TRUE(workbench_test::wait_for_file(pid_file, 20s));
  const pid_t pid = std::stoi(testlib::read_file(pid_file));
  EXPECT_TRUE(runtime.shutdown());
  EXPECT_EQ(::kill(-pid, 0), -1) << "the sidecar's process group is still there";
  EXPECT_EQ(errno, ESRCH);
  workbench_test::kill_if_alive(static_cast<std::uint32_t>(pid));
  EXPECT_FALSE(read_run_record(root(), "wb-1").value().has_value());
  EXPECT_TRUE(state.sidecars.lock()->empty());
}

}  // namespace
}  // namespace ostrel::workbench_sidecar_installer
