/*
 * Connects the updater to the running application. The request builders gather the brand flag,
 * paths, target and channels into plain structs, so the check and download code needs no access to
 * the shell. AppInstallHost carries out the install steps on the real window, services and install
 * tree, and install_worker joins it to the shared DesktopUpdater and the lifecycle lock. Window
 * changes are posted to the main thread and waited for through a promise. settle_install_at_start
 * has to run before an update can move the program, because it fixes the install layout for the
 * rest of the process.
 */
#include "update/update_app.hpp"

#include <future>
#include <optional>

#include "platform/host_target.hpp"
#include "product/build_variant.hpp"
#include "product/service_environment.hpp"
#include "product/version.hpp"
#include "server/bootstrap.hpp"
#include "server/server_host_app.hpp"
#include "server/update_services.hpp"
#include "support/log.hpp"
#include "update/install_marker.hpp"
#include "update/install_swap.hpp"
#include "update/update_package.hpp"
#include "workbench/sidecars/sidecar_state.hpp"

namespace ostrel::desktop_updater {
namespace {

constexpr std::string_view kLogTarget = "app_lib::desktop_updater";

// One value for the whole process, empty until set_update_target fills it. It has no lock, so it
// must be set before other threads build requests.
std::optional<UpdateTarget> &update_target_override() {
  static std::optional<UpdateTarget> target;
  return target;
}

UpdateTarget host_update_target() {
  if (update_target_override()) return *update_target_override();
  const auto &target = platform::host_target();
  return {std::string(target.update_os), std::string(target.update_arch)};
}

// Touches the window directly, so it has to run on the main thread; set_update_window_visible
// posts it there.
Status window_visibility_task(shell::App &app, bool visible) {
  auto window = app.get_webview_window("main");
  if (!window) return fail("main window not found");
  if (visible) {
    OSTREL_TRY(window->show());
    OSTREL_TRY(window->unminimize());
    OSTREL_TRY(window->set_focus());
  } else {
    OSTREL_TRY(window->hide());
  }
  // A call that reports success is not enough: the state is read back, so a hide that leaves the
  // window visible fails the install before any service is stopped.
  auto now = OSTREL_TRY(window->is_visible());
  if (now != visible) return fail("visibility did not change");
  return ok();
}

class Services final : public PreparedServices {
 public:
  explicit Services(update_services::UpdateServices services) : services_(std::move(services)) {}
  Status stop() override { return services_.stop(); }
  Status recover() override { return services_.recover(); }

 private:
  update_services::UpdateServices services_;
};

class AppInstallHost final : public InstallHost {
 public:
  AppInstallHost(shell::App &app, DesktopUpdater &updater) : app_(app), updater_(updater) {}

  Result<std::unique_ptr<PreparedServices>> prepare_services() override {
    // The server host gets the address of the same flag that the install raises before it stops
    // the services, so the updater must outlive what is prepared here.
    auto host = veltan_server::server_host_for(app_, &updater_.services_stopping);
    auto prepared = OSTREL_TRY(update_services::UpdateServices::prepare(host));
    return std::unique_ptr<PreparedServices>(std::make_unique<Services>(std::move(prepared)));
  }
  Status set_main_window_visible(bool visible) override {
    return set_update_window_visible(app_, visible);
  }
  // The Workbench supervisor is not part of this build: with no sidecar
  // registered there is nothing to stop; a registered one cannot be stopped
  // here, so the install must not go ahead.
  Status stop_all_workbench_sidecars() override {
    auto *state = app_.try_state<workbench_sidecar_installer::WorkbenchSidecarState>();
    if (state == nullptr) return ok();
    auto sidecars = state->sidecars.lock();
    if (!sidecars) return fail("workbench sidecar state lock is poisoned");
    if (!sidecars->empty()) return fail("workbench sidecars are running and cannot be stopped");
    return ok();
  }
  Status check_install_tree() override {
    // Asked before anything is stopped; install_package_tree makes its own check again just before
    // it unpacks.
    auto layout = OSTREL_TRY(running_install_layout());
    return check_install_target(layout.install_dir, app_.config().identifier);
  }
  Status install_package(const desktop_update_cache::CachedPackage &package) override {
    auto layout = OSTREL_TRY(running_install_layout());
    return install_package_tree(package.file.get(), layout, app_.config().identifier);
  }
  // Posted, so that the failure to post is seen here (App::restart only logs it).
  Status restart() override {
    // The lambda captures the application and not this host, since the host may already be gone
    // when the main thread runs it.
    return app_.run_on_main_thread([&app = app_] { app.restart(); });
  }

 private:
  // Both are borrowed: the application and the updater must outlive the host.
  shell::App &app_;
  DesktopUpdater &updater_;
};

}  // namespace

bool updater_enabled() { return build_variant::brand().updater; }

Result<std::string> configured_public_key() {
  static const std::string key(product::kUpdaterPublicKey);
  if (key.empty()) return fail("update_signature_invalid_key");
  return key;
}

DiagnosticsSink diagnostics_sink(shell::Channel channel) {
  // The sink owns its channel, so it can be used after the function that built it has returned.
  return [channel = std::move(channel)](std::string_view event, Json details) {
    Json message = Json::object();
    message["event"] = event;
    message["details"] = std::move(details);
    (void)channel.send(message);
  };
}

void set_update_target(UpdateTarget target) { update_target_override() = std::move(target); }

CheckRequest check_request_for(shell::App &app, std::string access_token,
                               shell::Channel diagnostics) {
  CheckRequest r;
  r.updater_enabled = updater_enabled();
  // With the flag off, only the flag is filled in: the service address, key and cache path are not
  // even looked up.
  if (!r.updater_enabled) return r;
  r.service_url = service_environment::endpoints().service;
  r.access_token = std::move(access_token);
  r.platform = host_update_target();
  r.current_version = app.config().version;
  r.cache_dir = desktop_update_cache::update_cache_path(app.paths());
  r.public_key = configured_public_key();
  r.diagnostics = diagnostics_sink(std::move(diagnostics));
  return r;
}

DownloadRequest download_request_for(shell::App &app, shell::Channel progress,
                                     shell::Channel diagnostics) {
  DownloadRequest r;
  r.updater_enabled = updater_enabled();
  // An unavailable cache path is not raised here. The Result travels in the request, and
  // download_desktop_update reports it once it holds the busy guard.
  r.cache_dir = desktop_update_cache::update_cache_path(app.paths());
  r.progress = [progress = std::move(progress)](const Json &message) {
    (void)progress.send(message);
  };
  r.diagnostics = diagnostics_sink(std::move(diagnostics));
  return r;
}

Status set_update_window_visible(shell::App &app, bool visible) {
  const char *failed = visible ? "update_window_restore_failed" : "update_window_hide_failed";
  // Shared because a promise cannot be copied, and both this function and the posted task need to
  // hold it for a while.
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  auto posted = app.run_on_main_thread([&app, visible, answer] {
    auto done = window_visibility_task(app, visible);
    if (!done) log::warn(kLogTarget, "main window visibility change failed: {}", done.error());
    answer->set_value(done.ok());
  });
  if (!posted) return fail(failed);
  // With this copy gone the task holds the last one, so the wait below ends either with an answer
  // or with an exception.
  answer.reset();  // a task dropped unrun breaks the promise
  try {
    if (!future.get()) return fail(failed);
  } catch (const std::future_error &) {
    // Thrown by get() when the promise was destroyed without a value; it is reported like any
    // other failed change.
    return fail(failed);
  }
  return ok();
}

std::unique_ptr<InstallHost> install_host_for(shell::App &app, DesktopUpdater &updater) {
  return std::make_unique<AppInstallHost>(app, updater);
}

shell::Task<Result<shell::Answer>> install_worker(shell::App &app) {
  auto &updater = app.state<DesktopUpdater>();
  auto host = install_host_for(app, updater);
  // The inner worker takes the host by reference. Awaiting it here, instead of returning its task,
  // keeps the host alive in this coroutine's frame until the install ends.
  auto install = install_worker(updater, desktop_update_cache::update_cache_path(app.paths()),
                                *host, veltan_server::lifecycle_lock());
  co_return co_await std::move(install);
}

void settle_install_at_start(shell::App &app) {
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without the program's own path there is no install tree to look at, so the start goes on with
  // nothing settled.
  if (ec) return;
  (void)settle_install_at_start(
      executable, app.config().identifier,
      [&app](std::function<void()> job) { (void)app.runtime().spawn_blocking(std::move(job)); });
  // Fixed now, before an update can move the running program.
  (void)running_install_layout();
}

}  // namespace ostrel::desktop_updater
