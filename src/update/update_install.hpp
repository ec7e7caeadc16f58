#pragma once
// The install of a downloaded update around the local services: load the
// verified package, make sure the program runs from an install tree it may
// replace, take the lifecycle lock, prepare the local server, hide the main
// window, stop the server and the sidecars, put the new install in place and
// restart. A failure after preparation recovers the server and the window
// and reports the step's error with the recovery errors.

#include <filesystem>
#include <memory>
#include <string_view>

#include "shell/async_mutex.hpp"
#include "shell/request.hpp"
#include "shell/task.hpp"
#include "update/desktop_updater.hpp"

namespace ostrel::desktop_updater {

// The local servers as prepared for the install (UpdateServices).
class PreparedServices {
 public:
  virtual ~PreparedServices() = default;
  virtual Status stop() = 0;
  virtual Status recover() = 0;
};

// What the install needs of the rest of the application.
class InstallHost {
 public:
  virtual ~InstallHost() = default;
  virtual Result<std::unique_ptr<PreparedServices>> prepare_services() = 0;
  // "update_window_hide_failed" / "update_window_restore_failed" on any failure.
  virtual Status set_main_window_visible(bool visible) = 0;
  virtual Status stop_all_workbench_sidecars() = 0;
  // Whether the installed application may be replaced, asked before anything
  // is stopped ("update_install_unsupported: …" with the reason).
  virtual Status check_install_tree() = 0;
  // Puts the verified package in place of the installed application.
  virtual Status install_package(const desktop_update_cache::CachedPackage &package) = 0;
  // Asks the shell to restart into the new install; fails when it cannot be asked.
  virtual Status restart() = 0;
};

// The command's text for a step whose job did not complete (it threw, or
// was dropped at shut-down).
inline constexpr const char *kInstallTaskFailed = "update install task failed";

// Errors only; success has asked for the restart, with every flag still set.
// A restart that cannot be asked for is "update_restart_failed", recovered as
// any failure after the services were stopped. Its steps run on the blocking
// pool; the turn at the lifecycle lock is awaited without a thread.
shell::Task<Status> install_downloaded_update(const PendingUpdate &offer,
                                              const std::filesystem::path &cache_dir,
                                              InstallHost &host, DesktopUpdater &updater,
                                              shell::AsyncMutex &lifecycle);

// The command's body: busy, the cache directory, the offer, the install. A
// successful install answers nothing (Answer::none()): the restart is on its
// way, and an answer would only reach a page that is going.
shell::Task<Result<shell::Answer>> install_worker(DesktopUpdater &updater,
                                                  Result<std::filesystem::path> cache_dir,
                                                  InstallHost &host, shell::AsyncMutex &lifecycle);

}  // namespace ostrel::desktop_updater
