/*
 * Fits a window's native titlebar to a given height, centres its standard buttons in it and
 * repeats this at the window's updates. The first alignment stores its parameters in an update
 * observer; a registry keyed by window identity holds the observer tokens until the close observer
 * takes them out. The registry is thread-local, so aligning and closing a window must happen on
 * one thread. A later alignment lays out with its own arguments, but the stored ones stay as they
 * were.
 */
#include "app/windows/window_controls.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "support/fatal.hpp"
#include "support/log.hpp"

namespace ostrel::window_controls {
namespace {

constexpr std::string_view kTarget = "app_lib::window_controls::native_layout";

using shell::kNoView;
using shell::StandardButton;
using shell::ViewId;

// Refers to the window weakly, so an entry does not keep a window alive.
struct Registration {
  std::weak_ptr<shell::WindowChrome> window;
  std::vector<shell::ObserverToken> tokens;  // update observer, then close observer
};

// Only the main thread uses it, so it needs no lock.
std::unordered_map<std::uint64_t, Registration> &observer_registry() {
  thread_local std::unordered_map<std::uint64_t, Registration> registry;
  return registry;
}

// Once the layout has settled, the passes run at window updates write nothing.
void set_frame_if_changed(shell::WindowChrome &window, ViewId view, const shell::Rect &target) {
  if (window.view_frame(view) != target) window.set_view_frame(view, target);
}

}  // namespace

Status align_window_controls(shell::Window &window, std::optional<double> inset,
                             double titlebar_height) {
  auto chrome = OSTREL_TRY(window.native_chrome());
  if (!chrome) support::stop_program("view to be installed in window");
  // Observers come before the first pass, so a layout that fails now, say for a missing button, is
  // tried again at the next update.
  register_layout_observer(chrome, inset, titlebar_height);
  return apply_titlebar_layout(*chrome, inset, titlebar_height);
}

Status apply_titlebar_layout(shell::WindowChrome &window, std::optional<double> inset,
                             double titlebar_height) {
  // Counts as success and touches nothing; an update after leaving full screen applies the layout
  // again.
  if (window.in_full_screen()) return ok();
  const ViewId close = window.standard_button(StandardButton::Close);
  if (close == kNoView) return fail("Missing close button");
  const ViewId titlebar = window.superview(close);
  if (titlebar == kNoView) return fail("Missing titlebar");
  const ViewId container = window.superview(titlebar);
  if (container == kNoView) return fail("Missing titlebar container");

  const double height = titlebar_height;
  shell::Rect container_frame = window.view_frame(container);
  // Pins the strip to the top edge with y measured from the bottom: a window 800 high with a strip
  // of 36 puts the container at y 764.
  set_frame_if_changed(
      window, container,
      {container_frame.x, window.frame().height - height, container_frame.width, height});
  shell::Rect titlebar_frame = window.view_frame(titlebar);
  set_frame_if_changed(window, titlebar, {titlebar_frame.x, 0, titlebar_frame.width, height});

  const std::array<ViewId, 3> buttons{close, window.standard_button(StandardButton::Miniaturize),
                                      window.standard_button(StandardButton::Zoom)};
  // Measured before the loop moves a button. With close at x 20 and miniaturize at 40 the spacing
  // is 20, so an inset of 10 gives 10, 30 and 50.
  const double spacing = buttons[1] != kNoView
                             ? window.view_frame(buttons[1]).x - window.view_frame(close).x
                             : kDefaultSpacing;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i] == kNoView) continue;
    const shell::Rect current = window.view_frame(buttons[i]);
    // A button 14 high in a strip of 36 gets y 11; one taller than the strip gets 0. The index
    // counts missing buttons too, so zoom keeps the third place.
    const shell::Point target{inset ? *inset + static_cast<double>(i) * spacing : current.x,
                              std::max((height - current.height) * 0.5, 0.0)};
    if (current.x != target.x || current.y != target.y) window.set_view_origin(buttons[i], target);
  }
  return ok();
}

void register_layout_observer(const std::shared_ptr<shell::WindowChrome> &window,
                              std::optional<double> inset, double titlebar_height) {
  auto &registry = observer_registry();
  const std::uint64_t identity = window->identity();
  if (registry.contains(identity)) return;
  const LayoutParameters parameters{inset, titlebar_height};
  Registration registration{window, {}};
  registration.tokens.push_back(window->add_update_observer(
      [parameters](shell::WindowChrome *object) { on_window_did_update(object, parameters); }));
  registration.tokens.push_back(
      window->add_close_observer([identity] { on_window_will_close(identity); }));
  registry.emplace(identity, std::move(registration));
  log::info(kTarget, "Registered native titlebar layout observer");
}

void on_window_did_update(shell::WindowChrome *object, const LayoutParameters &parameters) {
  if (!object) return;
  if (auto laid_out = apply_titlebar_layout(*object, parameters.inset, parameters.titlebar_height);
      !laid_out)
    log::warn(kTarget, "Could not align window controls after layout: {}", laid_out.error());
}

void on_window_will_close(std::uint64_t window_identity) {
  auto &registry = observer_registry();
  auto it = registry.find(window_identity);
  if (it == registry.end()) return;
  // The entry leaves the registry before the observers are removed, so a repeated close notice
  // finds nothing and returns.
  Registration registration = std::move(it->second);
  registry.erase(it);
  if (auto window = registration.window.lock())
    for (auto token : registration.tokens) window->remove_observer(token);
}

bool has_layout_observer(const shell::WindowChrome &window) {
  return observer_registry().contains(window.identity());
}

}  // namespace ostrel::window_controls
