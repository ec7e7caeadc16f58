// Commands of the application shell: HTML previews and meeting-window controls.

#include "app/commands/command_groups.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/reply.hpp"
#include "app/html_preview_state.hpp"

namespace ostrel::app_lib::commands {
namespace {

// window; previews; `html`: string. Answers the preview id.
Reply register_html_preview(Call &call) {
  [[maybe_unused]] auto window = OSTREL_TRY(call.window());
  [[maybe_unused]] auto &previews = call.state<html_preview::HtmlPreviews>();
  [[maybe_unused]] auto html = OSTREL_TRY(call.arg<std::string>("html"));
  return not_available(call);
}

// window; previews; `id`: string. Answers null.
Reply release_html_preview(Call &call) {
  [[maybe_unused]] auto window = OSTREL_TRY(call.window());
  [[maybe_unused]] auto &previews = call.state<html_preview::HtmlPreviews>();
  [[maybe_unused]] auto id = OSTREL_TRY(call.arg<std::string>("id"));
  return not_available(call);
}

// window. Answers null.
Reply align_meeting_window_controls(Call &call) {
  [[maybe_unused]] auto window = OSTREL_TRY(call.window());
  return not_available(call);
}

constexpr Command kCommands[] = {
    {"register_html_preview", CommandKind::Sync, register_html_preview},
    {"release_html_preview", CommandKind::Sync, release_html_preview},
    {"align_meeting_window_controls", CommandKind::Sync, align_meeting_window_controls},
};

}  // namespace

std::span<const Command> shell_commands() { return kCommands; }

}  // namespace ostrel::app_lib::commands
