#include "app/dispatch/call.hpp"

namespace ostrel::app_lib {

Result<std::shared_ptr<shell::Window>> Call::window() const {
  if (!request_.is_webview_window) return fail(std::string(kNotWebviewWindow));
  auto window = app_.get_webview_window(request_.webview_label);
  if (!window) return fail(std::string(kNotWebviewWindow));
  return window;
}

Result<shell::Channel> Call::channel(std::string_view key) const {
  auto text = OSTREL_TRY(arg<std::string>(key));
  auto id = OSTREL_TRY(shell::parse_channel(text));
  return app_.channel(request_, id);
}

Result<const support::json::Value *> Call::lookup(std::string_view key, bool required) const {
  const auto *payload = std::get_if<shell::Json>(&request_.payload);
  if (payload == nullptr) {
    return invalid_args(key, "command " + request_.command + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload");
  }
  if (payload->is_object()) {
    if (auto it = payload->find(key); it != payload->end()) return &*it;
  }
  if (!required) return static_cast<const support::json::Value *>(nullptr);
  return invalid_args(key,
                      "command " + request_.command + " missing required key " + std::string(key));
}

Failure Call::invalid_args(std::string_view key, std::string_view reason) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + request_.command +
              "`: " + std::string(reason));
}

}  // namespace ostrel::app_lib
