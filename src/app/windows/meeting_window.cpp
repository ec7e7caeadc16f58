/*
 * Lets a meeting window line up its own titlebar buttons: the label is checked on the calling
 * thread, then the shared layout runs as a main-thread task.
 */
#include "app/windows/meeting_window.hpp"

#include "app/windows/window_controls.hpp"
#include "support/log.hpp"

namespace ostrel::meeting_window {
namespace {

constexpr std::string_view kTarget = "app_lib::meeting_window";

}  // namespace

bool is_meeting_label(std::string_view label) { return label.starts_with(kLabelPrefix); }

void align_controls(shell::Window &window) {
  if (auto aligned = window_controls::align_window_controls(window, std::nullopt, kTitlebarHeight);
      !aligned)
    log::warn(kTarget, "Could not align meeting window controls: {}", aligned.error());
}

Status align_meeting_window_controls(shell::App &app, std::shared_ptr<shell::Window> window) {
  if (!window || !is_meeting_label(window->label()))
    return fail("Only meeting windows may align their controls");
  // The task owns the shared pointer, so the window object still exists when the main thread gets
  // to it.
  return app.run_on_main_thread([window = std::move(window)] { align_controls(*window); });
}

}  // namespace ostrel::meeting_window
