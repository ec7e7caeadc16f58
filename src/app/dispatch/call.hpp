#pragma once
// What a command handler binds its parameters from: the request, the
// application, and the values the shell supplies. Every binding failure is
// the exact text the web interface is answered with.
//
//   shell::Task<Reply> read_svg_image(Call &call) {
//     auto path = OSTREL_CO_TRY(call.arg<std::string>("path"));
//     auto job = call.blocking([path] { return files::read_svg(path); }, "读取 SVG 任务失败");
//     co_return reply(co_await std::move(job));
//   }

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/dispatch/command.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "shell/task.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"

namespace ostrel::app_lib {

inline constexpr std::string_view kNotWebviewWindow = "current webview is not a WebviewWindow";

// The payload and headers of a raw-body command, unread.
struct RawRequest {
  const shell::Payload &payload;
  const shell::Headers &headers;
};

class Call {
 public:
  Call(shell::App &app, shell::CommandRequest &request) : app_(app), request_(request) {}

  std::string_view command() const { return request_.command; }

  // --- Values the shell supplies. ---
  shell::App &app() const { return app_; }
  // The webview window that sent the request.
  Result<std::shared_ptr<shell::Window>> window() const;
  // A managed state object; every one is registered before the first command.
  template <class T>
  T &state() const {
    return app_.state<T>();
  }
  RawRequest raw() const { return RawRequest{request_.payload, request_.headers}; }

  // --- JSON arguments, by key. ---
  // A required argument of type T (anything json::read_as<T> reads).
  template <class T>
  Result<T> arg(std::string_view key) const {
    const support::json::Value *slot = OSTREL_TRY(lookup(key, /*required=*/true));
    return read<T>(key, *slot);
  }
  // An optional argument: a missing key and null are both absent.
  template <class T>
  Result<std::optional<T>> optional_arg(std::string_view key) const {
    const support::json::Value *slot = OSTREL_TRY(lookup(key, /*required=*/false));
    if (slot == nullptr || slot->is_null()) return std::optional<T>();
    return std::optional<T>(OSTREL_TRY(read<T>(key, *slot)));
  }
  // A per-call channel: a string "__CHANNEL__:<id>".
  Result<shell::Channel> channel(std::string_view key) const;

  // --- The blocking pool; the task holds no thread while a job runs. ---
  // co_await blocking(job, failed_text): runs job (returning a Result) on the
  // blocking pool; a job that failed to complete (it threw, or was dropped at
  // shut-down) gives `failed_text`, the command's own text for that case.
  template <class F>
  auto blocking(F job, std::string_view failed_text) const {
    return run_blocking(std::move(job), std::string(failed_text), false);
  }
  // The same, answering `prefix` followed by the run time's description of
  // the failure.
  template <class F>
  auto blocking_described(F job, std::string_view prefix) const {
    return run_blocking(std::move(job), std::string(prefix), true);
  }

 private:
  template <class F>
  auto run_blocking(F job, std::string text, bool describe) const
      -> shell::Task<std::invoke_result_t<F &>> {
    auto outcome = co_await shell::blocking(std::move(job));
    if (outcome.ok()) co_return std::move(outcome.value());
    log::error("app_lib", "background job of {} failed: {}", command(), outcome.error());
    co_return fail(describe ? std::move(text) + outcome.error() : std::move(text));
  }

  // The argument's value, or null when an optional one is missing.
  Result<const support::json::Value *> lookup(std::string_view key, bool required) const;
  Failure invalid_args(std::string_view key, std::string_view reason) const;

  template <class T>
  Result<T> read(std::string_view key, const support::json::Value &value) const {
    auto read = support::json::read_as<T>(value);
    if (!read) return invalid_args(key, read.error());
    return std::move(*read);
  }

  shell::App &app_;
  shell::CommandRequest &request_;
};

}  // namespace ostrel::app_lib
