/*
 * Brings the application up: run fills a builder through assemble, has the generated configuration
 * made on a separate thread, translates it for the shell, builds the app on the given backend and
 * returns the result of its event loop. assemble registers state, facilities and hooks; setup runs
 * later, through the lambda stored there. Failures in making the configuration or building the app
 * stop the program, while setup reports its own through a Status.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <csignal>
#include <cstring>
#include <optional>

#include "app/dispatch/dispatcher.hpp"
#include "app/host_threads.hpp"
#include "app/lib_hooks.hpp"
#include "app/startup_facilities.hpp"
#include "app/windows/fullscreen_close.hpp"
#include "app/windows/html_preview_state.hpp"
#include "files/drive/upload_selection.hpp"
#include "network/desktop_login.hpp"
#include "support/fatal.hpp"
#include "support/log.hpp"
#include "update/desktop_updater_state.hpp"
#include "update/update_app.hpp"
#include "workbench/sidecars/sidecar_state.hpp"

namespace ostrel::app_lib {
namespace {

// Lives on the stack of build_generated_config, which joins the thread before it reads the result
// or returns, so neither side needs a lock.
struct ConfigJob {
  const ConfigMaker *make;
  std::optional<app_config::GeneratedConfig> result;
};

void *config_thread(void *arg) {
  auto *job = static_cast<ConfigJob *>(arg);
  pthread_setname_np(pthread_self(), "gen-context");
  // An exception leaving a thread's start function would end the process through std::terminate,
  // so both handlers stop the program with a message instead.
  try {
    job->result.emplace((*job->make)());
  } catch (const std::exception &e) {
    support::stop_program(std::string("the generated configuration panicked during creation: ") +
                          e.what());
  } catch (...) {
    support::stop_program("the generated configuration panicked during creation");
  }
  return nullptr;
}

}  // namespace

void assemble(shell::Builder &builder, const build_variant::Brand &brand, SetupOptions options) {
  add_core_facilities(builder);
  builder.manage<drive_files::DriveUploadSelection>();
  const auto facilities = startup_facility_names(brand);
  if (brand.updater) builder.facility(startup_facility(kUpdaterFacility));
  builder.manage<html_preview::HtmlPreviews>();
  builder.register_scheme(kPreviewScheme, hooks::serve_preview);
  builder.on_page_load(hooks::on_page_load);
  builder.manage<desktop_updater::DesktopUpdater>();
  builder.manage<desktop_login::Listeners>();
  builder.manage<HostThreads>();
  // The login brings the main window forward; a close from fullscreen then no longer stands.
  builder.manage<desktop_login::MainWindowFocus>(
      desktop_login::MainWindowFocus{[] { cancel_fullscreen_close(fullscreen_close_state()); }});
  // The updater was registered above, ahead of the preview state and scheme, so its name is
  // skipped here; the others keep the order of the list.
  for (const auto &name : facilities) {
    if (name != kUpdaterFacility) builder.facility(startup_facility(name));
  }
  // The commands bind their arguments with the typed readers: a file sent as
  // an array of bytes reaches them in the compact form.
  builder.invoke_handler(invoke_handler).compact_byte_arrays();
  // The options are captured by value because the hook runs after assemble has returned.
  builder.setup([options](shell::App &app) {
    auto done = setup(app, options);
    // Only a start that got through its setup lets the previous install go.
    if (done) desktop_updater::settle_install_at_start(app);
    return done;
  });
  builder.on_window_event(hooks::on_window_event);
}

app_config::GeneratedConfig build_generated_config(const ConfigMaker &make) {
  ConfigJob job{&make, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The pthread calls return their error number and do not set errno, so one rc carries the first
  // failure to strerror below. A refused stack size skips the creation.
  int rc = pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, config_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    support::stop_program(std::string("unable to create thread with 8MiB stack: ") +
                          std::strerror(rc));
  pthread_join(thread, nullptr);
  // Guards the dereference below against a thread that ended without storing a value.
  if (!job.result) support::stop_program("the generated configuration panicked during creation");
  return std::move(*job.result);
}

shell::AppConfig shell_config(const app_config::GeneratedConfig &generated) {
  const auto &config = generated.config;
  shell::AppConfig out;
  out.identifier = config.identity.identifier;
  out.product_name = config.identity.product_name;
  out.version = config.identity.version;
  out.judge = permission_judge();
  for (const auto &w : config.app.windows) {
    shell::WindowConfig window;
    window.label = w.label;
    window.url = w.url;
    window.title = w.title;
    window.width = static_cast<int>(w.inner_size.width);
    window.height = static_cast<int>(w.inner_size.height);
    // Without a configured minimum, both fields keep the defaults of WindowConfig.
    if (w.min_inner_size) {
      window.min_width = static_cast<int>(w.min_inner_size->width);
      window.min_height = static_cast<int>(w.min_inner_size->height);
    }
    window.center = w.center;
    window.visible = w.visible;
    window.focused = w.focus;
    // A set flag without a margin gives the pair (0, 0), which differs from leaving the field
    // untouched: the first asks for overflow prevention with no margin, the second does not ask
    // for it.
    if (w.prevent_overflow) {
      const auto margin = w.prevent_overflow_margin.value_or(app_config::Size{0, 0});
      window.prevent_overflow =
          std::pair(static_cast<int>(margin.width), static_cast<int>(margin.height));
    }
    window.create_at_start = w.create;
    out.windows.push_back(std::move(window));
  }
  return out;
}

int run(std::shared_ptr<shell::Backend> backend) {
  // Writing to a pipe or socket whose reader has gone then fails with EPIPE instead of killing the
  // process. The disposition is process-wide, and a program started through exec inherits it
  // unless it is reset.
  std::signal(SIGPIPE, SIG_IGN);
  shell::Builder builder;
  assemble(builder, build_variant::brand());
  app_config::GeneratedConfig generated = build_generated_config();
  auto app = builder.build(shell_config(generated), std::move(backend));
  if (!app) support::stop_program("error while building the application: " + app.error());
  return (*app)->run(hooks::on_run_event);
}

Status setup(shell::App &app, const SetupOptions &options) {
  auto directory = app.paths().app_log_dir();
  if (!directory) return fail(directory.error());
  // Logging comes first because the window steps below report their failures through it and not
  // through the returned status.
  OSTREL_TRY(app.add_facility(unserved_facility(kLogFacility)));
  OSTREL_TRY(app_log::install(app_log::Settings{.directory = *directory,
                                                .product_name = app.config().product_name,
                                                .max_level = log::Level::Info,
                                                .console_fd = options.console_fd,
                                                .clock = options.clock}));

  // Managed ahead of the window lookup, whose early return would otherwise skip it. The exit
  // handler looks this state up and stops nothing when it is absent.
  app.manage<workbench_sidecar_installer::WorkbenchSidecarState>();

  auto main = app.get_webview_window("main");
  if (!main) {
    log::warn(kLogTarget, "failed to observe native fullscreen exit: main window not found");
    // A missing window still counts as a successful setup, so the hook in assemble goes on to
    // settle the previous install.
    return ok();
  }
  if (auto aligned = hooks::align_window_controls(app, *main, 10, 36); !aligned)
    log::warn(kLogTarget, "failed to align native titlebar controls: {}", aligned.error());
  // Without the observer a close from fullscreen still ends: its fallback step tries to hide the
  // window after kFallbackDelay, 4 seconds.
  if (auto observed = hooks::observe_fullscreen_exit(app, main); !observed)
    log::warn(kLogTarget,
              "failed to observe native fullscreen exit; timeout fallback remains active: {}",
              observed.error());
  return ok();
}

}  // namespace ostrel::app_lib
