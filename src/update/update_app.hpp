#pragma once
// The update commands' view of the running application: the brand's flag,
// the service URL, the host target, the configured public key, the cache
// directory, the channels, and the install host over the local services,
// the main window and the shell's restart.

#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "update/update_download.hpp"
#include "update/update_install.hpp"

namespace ostrel::desktop_updater {

// The brand's `updater` flag.
bool updater_enabled();

// The updater's `pubkey` in the application configuration, or "update_signature_invalid_key".
Result<std::string> configured_public_key();

// A sink that sends each {event, details} on the channel; send failures are ignored.
DiagnosticsSink diagnostics_sink(shell::Channel channel);

// Tests only (ostrel-harness --update-target): the platform the update check
// asks for in place of the host's own. Called before the application runs.
void set_update_target(UpdateTarget target);

CheckRequest check_request_for(shell::App &app, std::string access_token,
                               shell::Channel diagnostics);
DownloadRequest download_request_for(shell::App &app, shell::Channel progress,
                                     shell::Channel diagnostics);

// Shows (show, unminimize, focus) or hides "main" on the main thread and
// waits for it; any failure is "update_window_restore_failed" when showing,
// "update_window_hide_failed" when hiding.
Status set_update_window_visible(shell::App &app, bool visible);

std::unique_ptr<InstallHost> install_host_for(shell::App &app, DesktopUpdater &updater);

// The install command's body; a successful install answers nothing and the
// application restarts.
shell::Task<Result<shell::Answer>> install_worker(shell::App &app);

// The end of a start's setup: a swap cut short is put right, and the
// previous install tree, kept until the new program got this far, goes.
void settle_install_at_start(shell::App &app);

}  // namespace ostrel::desktop_updater
