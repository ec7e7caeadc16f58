#pragma once
// An application on the headless backend, in-process, its main thread a
// thread of the test.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "shell/app.hpp"
#include "shell/headless/headless_backend.hpp"

namespace ostrel::testlib {

class RunningApp {
 public:
  explicit RunningApp(shell::Builder builder, shell::AppConfig config,
                      shell::RunEventHandler on_run = {})
      : backend_(std::make_shared<shell::headless::HeadlessBackend>()) {
    auto built = builder.build(std::move(config), backend_);
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(*built);
    loop_ = std::thread([this, on_run = std::move(on_run)] { code_.set_value(app_->run(on_run)); });
    exit_code_ = code_.get_future().share();
  }
  ~RunningApp() {
    if (!app_->stopped()) backend_->run_on_main([this] { app_->exit(0); });
    loop_.join();
  }

  // The exit code when the loop ended within the wait (setup failed, or exit).
  std::optional<int> exit_code(std::chrono::milliseconds wait) {
    if (exit_code_.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return exit_code_.get();
  }

  template <class F>
  auto on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    if (!backend_->run_on_main([task] { (*task)(); })) throw std::runtime_error("loop stopped");
    // `fn` may hold references into the caller's frame, so the caller cannot
    // go on while it may still run: a main thread that hangs ends the test.
    if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      std::fputs("the application's main thread hangs\n", stderr);
      std::abort();
    }
    return result.get();
  }

  // Delivers the request on the main thread as the backend does; the future
  // gets its answer.
  std::future<shell::Answer> send(shell::CommandRequest request) {
    auto answer = std::make_shared<std::promise<shell::Answer>>();
    auto future = answer->get_future();
    request.responder =
        shell::Responder([answer](shell::Answer a) { answer->set_value(std::move(a)); });
    auto shared = std::make_shared<shell::CommandRequest>(std::move(request));
    backend_->run_on_main([this, shared] { app_->handle_invoke(std::move(*shared)); });
    return future;
  }

  shell::App &app() { return *app_; }
  shell::headless::HeadlessBackend &backend() { return *backend_; }

 private:
  std::shared_ptr<shell::headless::HeadlessBackend> backend_;
  std::unique_ptr<shell::App> app_;
  std::promise<int> code_;
  std::shared_future<int> exit_code_;
  std::thread loop_;
};

inline shell::AppConfig test_config(bool with_main = true) {
  shell::AppConfig config;
  config.identifier = "com.ostrel.apptest";
  config.product_name = "Ostrel Test";
  if (with_main) {
    shell::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    config.windows.push_back(main);
  }
  return config;
}

}  // namespace ostrel::testlib
