#pragma once
// Start-up: the assembly of the application on the shell in its fixed order,
// the generated configuration built on a thread of its own, and the setup
// hook that the shell runs once the window "main" exists.

#include <functional>
#include <memory>
#include <string_view>

#include "app/config/app_config.hpp"
#include "app/log_facility.hpp"
#include "product/build_variant.hpp"
#include "shell/app.hpp"

namespace ostrel::app_lib {

inline constexpr std::string_view kLogTarget = "app_lib";
inline constexpr const char *kPreviewScheme = "veltan-preview";
inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// Where the setup hook's log facility writes besides its file.
struct SetupOptions {
  int console_fd = 1;    // standard output
  app_log::Clock clock;  // empty: the system clock
};

// Steps 2 to 14 of `run` on the builder: the managed state, the facilities
// (the self-updater only when the brand asks for it), the preview scheme, the
// hooks, the command dispatcher and the setup hook.
void assemble(shell::Builder &builder, const build_variant::Brand &brand,
              SetupOptions options = {});

// Step 15: runs `make` on a new thread with an 8 MiB stack and waits for it.
// A thread that cannot be created, or a configuration value that fails to
// parse, stops the program (status 101).
using ConfigMaker = std::function<app_config::GeneratedConfig()>;
app_config::GeneratedConfig build_generated_config(const ConfigMaker &make = app_config::build);

// What the shell needs of the generated configuration.
shell::AppConfig shell_config(const app_config::GeneratedConfig &generated);

// The whole start-up on a backend; returns the shell's exit code.
int run(std::shared_ptr<shell::Backend> backend);

// The setup hook: log facility, WorkbenchSidecarState, then the titlebar
// alignment and the fullscreen-exit observer of "main". Only the log
// facility can make it fail.
Status setup(shell::App &app, const SetupOptions &options = {});

}  // namespace ostrel::app_lib
