/*
 * Installs a downloaded update and restores the application when a step fails. install_worker
 * holds the busy guard and the offer around install_downloaded_update, which runs two blocking
 * jobs: ready_package, then install_locked with the lifecycle lock held. The flags installing and
 * services_stopping in the shared DesktopUpdater mark how far the install has got. After success
 * they stay set until the restart ends the process; after failure they are lowered and the offer
 * is put back.
 */
#include "update/update_install.hpp"

#include <vector>

#include "support/log.hpp"

namespace ostrel::desktop_updater {
namespace {

constexpr std::string_view kLogTarget = "app_lib::desktop_updater";

// Before anything is stopped: the verified package, and an install tree
// this program may replace.
Result<desktop_update_cache::CachedPackage> ready_package(const PendingUpdate &offer,
                                                          const std::filesystem::path &cache_dir,
                                                          InstallHost &host) {
  desktop_update_cache::UpdateCache cache(cache_dir);
  auto package = OSTREL_TRY(cache.load(offer.identity));
  if (!package) return fail("update_not_downloaded");
  OSTREL_TRY(host.check_install_tree());
  return std::move(*package);
}

// With the lifecycle lock held.
Status install_locked(const desktop_update_cache::CachedPackage &package, InstallHost &host,
                      DesktopUpdater &updater) {
  // Comes before any flag or window change, so a failure here can return directly with nothing to
  // undo.
  auto services = OSTREL_TRY(host.prepare_services());
  updater.installing = true;

  // The steps sit in a lambda so that each early return lands in the one recovery path below.
  auto step = [&]() -> Status {
    if (auto hidden = host.set_main_window_visible(false); !hidden) return hidden;
    // Raised before the stop begins, so there is no gap in which the services are going down
    // unmarked.
    updater.services_stopping = true;
    if (auto stopped = services->stop(); !stopped) {
      // Every failing step from here on lowers the flag itself, because recover() runs next and
      // must not find it raised.
      updater.services_stopping = false;
      return fail("update_server_stop_failed: " + stopped.error());
    }
    if (auto sidecars = host.stop_all_workbench_sidecars(); !sidecars) {
      updater.services_stopping = false;
      return sidecars;
    }
    if (auto installed = host.install_package(package); !installed) {
      updater.services_stopping = false;
      return installed;
    }
    // Restarting with the flags still set: nothing may reopen or start the
    // server while the process goes.
    if (auto restarting = host.restart(); !restarting) {
      log::error(kLogTarget, "could not restart into the new install: {}", restarting.error());
      updater.services_stopping = false;
      return fail("update_restart_failed");
    }
    return ok();
  }();
  if (step.ok()) return ok();

  // Both recoveries are tried even if the first fails, and their errors follow the step's own, as
  // in "update_restart_failed; update_window_restore_failed".
  std::vector<std::string> recovery;
  if (auto recovered = services->recover(); !recovered) recovery.push_back(recovered.error());
  if (auto shown = host.set_main_window_visible(true); !shown) recovery.push_back(shown.error());
  updater.installing = false;
  std::string text = step.error();
  for (const auto &e : recovery) text += "; " + e;
  return fail(std::move(text));
}

}  // namespace

shell::Task<Status> install_downloaded_update(const PendingUpdate &offer,
                                              const std::filesystem::path &cache_dir,
                                              InstallHost &host, DesktopUpdater &updater,
                                              shell::AsyncMutex &lifecycle) {
  auto ready = shell::blocking([&] { return ready_package(offer, cache_dir, host); });
  auto readied = co_await std::move(ready);
  // Two results are nested: the outer one fails when the job did not complete, the inner one
  // carries the job's own error.
  if (!readied.ok()) {
    log::error(kLogTarget, "update install job failed: {}", readied.error());
    co_return fail(kInstallTaskFailed);
  }
  auto package = OSTREL_CO_TRY(std::move(readied.value()));
  // A bootstrap may hold the lock for its whole run: its turn is awaited
  // without a thread.
  auto locked =
      shell::blocking_locked(lifecycle, [&] { return install_locked(package, host, updater); });
  auto done = co_await std::move(locked);
  // No result at all is told apart from a job that began and did not complete, which is handled
  // next.
  if (!done) co_return fail("update_server_unavailable");
  if (!done->ok()) {
    log::error(kLogTarget, "update install job failed: {}", done->error());
    co_return fail(kInstallTaskFailed);
  }
  co_return std::move(done->value());
}

shell::Task<Result<shell::Answer>> install_worker(DesktopUpdater &updater,
                                                  Result<std::filesystem::path> cache_dir,
                                                  InstallHost &host, shell::AsyncMutex &lifecycle) {
  auto busy = OSTREL_CO_TRY(BusyGuard::acquire(updater));
  // Tested before the offer is taken, so this failure leaves it in place.
  if (!cache_dir) co_return fail(cache_dir.error());
  auto offer = OSTREL_CO_TRY(take_pending(updater));
  auto install = install_downloaded_update(*offer, *cache_dir, host, updater, lifecycle);
  auto installed = co_await std::move(install);
  if (installed) {
    // The restart is only asked for at this point. Keeping the updater busy past the guard's end
    // holds off other update commands until the process goes.
    busy.keep();
    co_return shell::Answer::none();
  }
  OSTREL_CO_TRY(put_back_pending(updater, std::move(offer)));
  co_return fail(std::move(installed).error());
}

}  // namespace ostrel::desktop_updater
