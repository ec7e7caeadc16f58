#pragma once
// Meeting windows (labels beginning with "meeting-") align their own titlebar
// controls: their buttons keep their x and are centred in a 48-point strip.

#include <memory>
#include <string_view>

#include "shell/app.hpp"
#include "shell/window.hpp"
#include "support/result.hpp"

namespace ostrel::meeting_window {

inline constexpr std::string_view kLabelPrefix = "meeting-";
inline constexpr double kTitlebarHeight = 48;

// Whether the label names a meeting window (case-sensitive prefix).
bool is_meeting_label(std::string_view label);

// The main-thread task: aligns the window; a failure is only logged.
void align_controls(shell::Window &window);

// The body of the command align_meeting_window_controls, for the calling
// window: hands the alignment to the main thread and does not wait for its
// outcome. Fails with "Only meeting windows may align their controls" or the
// shell's error when the task cannot be handed over; success resolves null.
Status align_meeting_window_controls(shell::App &app, std::shared_ptr<shell::Window> window);

}  // namespace ostrel::meeting_window
