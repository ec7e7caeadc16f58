// Commands of the application shell: HTML previews and meeting-window controls.

#include "app/commands/command_groups.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/reply.hpp"
#include "app/windows/html_preview.hpp"
#include "app/windows/meeting_window.hpp"

namespace ostrel::app_lib::commands {
namespace {

// window; previews; `html`: string. Answers the preview id.
Reply register_html_preview(Call &call) {
  auto window = OSTREL_TRY(call.window());
  auto &previews = call.state<html_preview::HtmlPreviews>();
  auto html = OSTREL_TRY(call.arg<std::string>("html"));
  return reply(html_preview::register_html_preview(previews, window->label(), std::move(html)));
}

// window; previews; `id`: string. Answers null.
Reply release_html_preview(Call &call) {
  auto window = OSTREL_TRY(call.window());
  auto &previews = call.state<html_preview::HtmlPreviews>();
  auto id = OSTREL_TRY(call.arg<std::string>("id"));
  html_preview::release_html_preview(previews, window->label(), id);
  return shell::Answer::ok(nullptr);
}

// window. Answers null; the layout's outcome is only logged.
Reply align_meeting_window_controls(Call &call) {
  auto window = OSTREL_TRY(call.window());
  return reply(meeting_window::align_meeting_window_controls(call.app(), std::move(window)));
}

constexpr Command kCommands[] = {
    {"register_html_preview", CommandKind::Sync, register_html_preview},
    {"release_html_preview", CommandKind::Sync, release_html_preview},
    {"align_meeting_window_controls", CommandKind::Sync, align_meeting_window_controls},
};

}  // namespace

std::span<const Command> shell_commands() { return kCommands; }

}  // namespace ostrel::app_lib::commands
