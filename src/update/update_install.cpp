#include "update/update_install.hpp"

#include <vector>

#include "support/log.hpp"

namespace ostrel::desktop_updater {
namespace {

constexpr std::string_view kLogTarget = "app_lib::desktop_updater";

}  // namespace

Status install_downloaded_update(const PendingUpdate &offer, const std::filesystem::path &cache_dir,
                                 InstallHost &host, DesktopUpdater &updater,
                                 shell::AsyncMutex &lifecycle) {
  desktop_update_cache::UpdateCache cache(cache_dir);
  auto package = OSTREL_TRY(cache.load(offer.identity));
  if (!package) return fail("update_not_downloaded");
  // A program outside an install tree refuses here, before anything is stopped.
  OSTREL_TRY(host.check_install_tree());

  auto lock = lifecycle.lock();
  if (lock.poisoned()) return fail("update_server_unavailable");  // the guard releases it

  auto services = OSTREL_TRY(host.prepare_services());
  updater.installing = true;

  auto step = [&]() -> Status {
    if (auto hidden = host.set_main_window_visible(false); !hidden) return hidden;
    updater.services_stopping = true;
    if (auto stopped = services->stop(); !stopped) {
      updater.services_stopping = false;
      return fail("update_server_stop_failed: " + stopped.error());
    }
    if (auto sidecars = host.stop_all_workbench_sidecars(); !sidecars) {
      updater.services_stopping = false;
      return sidecars;
    }
    if (auto installed = host.install_package(*package); !installed) {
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

  std::vector<std::string> recovery;
  if (auto recovered = services->recover(); !recovered) recovery.push_back(recovered.error());
  if (auto shown = host.set_main_window_visible(true); !shown) recovery.push_back(shown.error());
  updater.installing = false;
  std::string text = step.error();
  for (const auto &e : recovery) text += "; " + e;
  return fail(std::move(text));
}

Result<shell::Answer> install_worker(DesktopUpdater &updater,
                                     const Result<std::filesystem::path> &cache_dir,
                                     InstallHost &host, shell::AsyncMutex &lifecycle) {
  auto busy = OSTREL_TRY(BusyGuard::acquire(updater));
  if (!cache_dir) return fail(cache_dir.error());
  auto offer = OSTREL_TRY(take_pending(updater));
  auto installed = install_downloaded_update(*offer, *cache_dir, host, updater, lifecycle);
  if (installed) {
    busy.keep();
    return shell::Answer::none();
  }
  OSTREL_TRY(put_back_pending(updater, std::move(offer)));
  return fail(std::move(installed).error());
}

}  // namespace ostrel::desktop_updater
