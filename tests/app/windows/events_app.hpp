#pragma once
// An application assembled with this module's state, scheme and hooks, running
// on the headless backend on its own thread (its main thread). The close from
// fullscreen uses a state of the test's own, and the run-event services are
// the test's, so nothing is shared between tests.

#include <memory>
#include <stdexcept>

#include "app/running_app.hpp"
#include "app/windows/fullscreen_close.hpp"
#include "app/windows/html_preview.hpp"
#include "app/windows/window_events.hpp"
#include "shell/app.hpp"
#include "shell/headless/headless_backend.hpp"

namespace ostrel::testing_events {

using namespace std::chrono_literals;

struct EventsOptions {
  std::shared_ptr<app_lib::DelayThreads> threads = std::make_shared<app_lib::SleepingThreads>();
  app_lib::RunEventServices services = app_lib::default_run_event_services();
  std::vector<std::string> extra_windows;
};

inline shell::WindowConfig window_config(std::string label) {
  shell::WindowConfig config;
  config.label = std::move(label);
  config.url = "index.html";
  return config;
}

class EventsApp {
 public:
  explicit EventsApp(EventsOptions options = {})
      : state_(std::make_shared<app_lib::FullscreenCloseState>(options.threads)),
        running_(builder(state_), config(options.extra_windows),
                 [state = state_, services = std::move(options.services)](
                     shell::App &app, const shell::RunEvent &event) {
                   app_lib::on_run_event(app, event, *state, services);
                 }) {
    on_main([] { return 0; });  // start() has run once the queue serves
  }

  ~EventsApp() {
    // Delay threads still asleep post to this application: let them end first.
    if (auto *sleeping = dynamic_cast<app_lib::SleepingThreads *>(&state_->threads()))
      sleeping->wait_idle(10s);
  }
  EventsApp(const EventsApp &) = delete;
  EventsApp &operator=(const EventsApp &) = delete;

  template <class F>
  auto on_main(F fn) -> decltype(fn()) {
    return running_.on_main(std::move(fn));
  }

  shell::App &app() { return running_.app(); }
  shell::headless::HeadlessBackend &backend() { return running_.backend(); }
  app_lib::FullscreenCloseState &state() { return *state_; }
  html_preview::HtmlPreviews &previews() { return app().state<html_preview::HtmlPreviews>(); }

  // Requests the scheme as the web view with the label does.
  shell::SchemeResponse request(const std::string &webview, const std::string &url,
                                const std::string &method = "GET") {
    shell::SchemeRequest request{method, url, {}, {}};
    return on_main([&] {
      auto response = app().handle_scheme(html_preview::kSchemeName, webview, request);
      if (!response) throw std::runtime_error(response.error());
      return std::move(*response);
    });
  }

 private:
  static shell::Builder builder(const std::shared_ptr<app_lib::FullscreenCloseState> &state) {
    shell::Builder builder;
    builder.manage<html_preview::HtmlPreviews>()
        .register_scheme(
            html_preview::kSchemeName,
            [](shell::App &app, const std::string &label, const shell::SchemeRequest &request) {
              return html_preview::serve_preview(app, label, request);
            })
        .on_page_load(html_preview::on_page_load)
        .on_window_event(
            [state](shell::App &app, shell::Window &window, const shell::WindowEvent &event) {
              app_lib::on_window_event(app, window, event, *state);
            });
    return builder;
  }
  static shell::AppConfig config(const std::vector<std::string> &extra_windows) {
    shell::AppConfig config;
    config.identifier = "com.ostrel.test.events";
    config.windows.push_back(window_config("main"));
    for (const auto &label : extra_windows) config.windows.push_back(window_config(label));
    return config;
  }

  std::shared_ptr<app_lib::FullscreenCloseState> state_;
  testlib::RunningApp running_;  // after the state its hooks use: ends first
};

}  // namespace ostrel::testing_events
