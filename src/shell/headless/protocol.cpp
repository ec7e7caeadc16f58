#include "shell/headless/protocol.hpp"

#include "support/base64.hpp"
#include "support/json.hpp"

namespace ostrel::shell::headless {
namespace {

// A malformed request: the harness was misused, as opposed to a command's error.
struct ProtocolError {
  std::string message;
};

Json answer_of(const Json &id) { return Json{{"id", id}, {"ok", true}}; }

Json protocol_error(const Json &id, const std::string &message) {
  return Json{{"id", id}, {"protocol_error", message}};
}

const Json &member(const Json &request, const char *key) {
  static const Json null;
  if (!request.contains(key)) return null;
  return request[key];
}

std::string string_member(const Json &request, const char *key, std::string fallback = {}) {
  const Json &v = member(request, key);
  if (v.is_null()) return fallback;
  if (!v.is_string()) throw ProtocolError{std::string("`") + key + "` must be a string"};
  return v.get<std::string>();
}

std::string required_string(const Json &request, const char *key) {
  if (!request.contains(key)) throw ProtocolError{std::string("missing `") + key + "`"};
  return string_member(request, key);
}

bool bool_member(const Json &request, const char *key, bool fallback) {
  const Json &v = member(request, key);
  if (v.is_null()) return fallback;
  if (!v.is_boolean()) throw ProtocolError{std::string("`") + key + "` must be a boolean"};
  return v.get<bool>();
}

Bytes bytes_member(const Json &request, const char *key) {
  auto decoded = support::decode_base64(string_member(request, key));
  if (!decoded.ok()) throw ProtocolError{std::string("`") + key + "` is not base64"};
  return std::move(*decoded);
}

// Headers as an object {"name":"value"} or as pairs [["name","value"], ...].
Headers headers_member(const Json &request) {
  Headers headers;
  const Json &v = member(request, "headers");
  if (v.is_null()) return headers;
  auto str = [](const Json &j) {
    if (!j.is_string()) throw ProtocolError{"header names and values must be strings"};
    return j.get<std::string>();
  };
  if (v.is_object()) {
    for (const auto &[name, value] : v.items()) headers.add(name, str(value));
  } else if (v.is_array()) {
    for (const auto &pair : v) {
      if (!pair.is_array() || pair.size() != 2)
        throw ProtocolError{"a header must be [name, value]"};
      headers.add(str(pair[0]), str(pair[1]));
    }
  } else {
    throw ProtocolError{"`headers` must be an object or a list of pairs"};
  }
  return headers;
}

Json record_json(const WindowRecord &r) {
  return Json{{"label", r.label},          {"url", r.url},
              {"title", r.title},          {"visible", r.visible},
              {"minimized", r.minimized},  {"focused", r.focused},
              {"fullscreen", r.fullscreen}};
}

// The rest of a record: what the window facility reads and changes.
Json geometry_json(const WindowRecord &r) {
  return Json{{"size", Json::array({r.state.width, r.state.height})},
              {"position", Json::array({r.state.x, r.state.y})},
              {"maximized", r.state.maximized},
              {"theme", r.state.theme ? Json(*r.state.theme) : Json()},
              {"background", r.background ? Json(*r.background) : Json()},
              {"drags", r.drags},
              {"prevent_overflow", r.prevent_overflow ? Json::array({r.prevent_overflow->first,
                                                                     r.prevent_overflow->second})
                                                      : Json()}};
}

std::vector<Json> answers_member(const Json &request) {
  const Json &v = member(request, "answers");
  if (!v.is_array()) throw ProtocolError{"`answers` must be a list"};
  return std::vector<Json>(v.begin(), v.end());
}

}  // namespace

void Protocol::on_main(const Json &id, const Reply &reply, std::function<void()> task) {
  if (!backend_.run_on_main(std::move(task)))
    reply(protocol_error(id, "the event loop has stopped"));
}

void Protocol::read_on_main(const Json &id, const Reply &reply, const char *key,
                            std::function<Json()> read) {
  on_main(id, reply, [id, reply, key, read = std::move(read)] {
    Json answer = answer_of(id);
    answer[key] = read();
    reply(answer);
  });
}

void Protocol::history_on_main(const Json &id, const Reply &reply, const char *count_key,
                               std::function<RequestHistory()> read) {
  on_main(id, reply, [id, reply, count_key, read = std::move(read)] {
    const RequestHistory history = read();
    Json answer = answer_of(id);
    answer["requests"] = history.latest();
    answer[count_key] = history.total();
    reply(answer);
  });
}

std::string Protocol::text(const Json &value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Protocol::handle(const std::string &line, Reply reply) {
  // The strict reader: duplicate keys and deep nesting are refused here as
  // they would be on the product's command transport, and byte arrays among a
  // command's arguments take the form the application asked for.
  support::json::ParseOptions options;
  options.compact_byte_arrays = app_.compact_byte_arrays();
  options.arguments_key = "args";
  auto parsed = support::json::parse(line, options);
  if (!parsed) return reply(protocol_error(nullptr, "not JSON: " + parsed.error()));
  Json request = std::move(parsed).value();
  if (!request.is_object()) return reply(protocol_error(nullptr, "a request must be an object"));
  Json id = member(request, "id");
  try {
    std::string op = required_string(request, "op");
    if (op == "invoke") return invoke(request, reply);
    if (op == "scheme") return scheme(request, reply);
    if (op == "window") return window(request, reply);
    if (op == "fault") return fault(request, reply);
    if (op == "page-load") {
      PageLoad load;
      load.label = required_string(request, "webview");
      std::string event = required_string(request, "event");
      if (event != "started" && event != "finished")
        throw ProtocolError{"`event` must be started or finished"};
      load.event = event == "started" ? PageLoadEvent::Started : PageLoadEvent::Finished;
      load.url = string_member(request, "url");
      on_main(id, reply, [this, load, id, reply] {
        // A load that starts replaces the page, as a desktop's commit does.
        if (load.event == PageLoadEvent::Started) app_.page_replaced(load.label);
        app_.deliver_page_load(load);
        reply(answer_of(id));
      });
      return;
    }
    if (op == "run-event") {
      std::string event = required_string(request, "event");
      if (event == "reopen") {
        on_main(id, reply, [this, id, reply] {
          app_.deliver_run_event(RunEvent::reopen());
          reply(answer_of(id));
        });
      } else if (event == "exit") {
        // The user quits: the exit request may prevent it; otherwise Exit and the end.
        on_main(id, reply, [this, id, reply] {
          Json answer = answer_of(id);
          bool exited = app_.request_exit(0);
          answer["exited"] = exited;
          reply(answer);
        });
      } else {
        throw ProtocolError{"`event` must be reopen or exit"};
      }
      return;
    }
    // Reads go through the main thread too, so they see whatever was queued there before them.
    if (op == "events") {
      return read_on_main(id, reply, "events", [this] {
        Json list = Json::array();
        for (const auto &e : backend_.events())
          list.push_back(Json{{"event", e.event},
                              {"target", e.target ? Json(*e.target) : Json()},
                              {"payload", text(e.payload)}});
        return list;
      });
    }
    if (op == "channel") {
      const Json &cid = member(request, "channel");
      if (!cid.is_number_unsigned() || cid.get<std::uint64_t>() > 0xffffffffu)
        throw ProtocolError{"`channel` must be a channel id"};
      std::optional<std::string> page;
      if (request.contains("page")) page = string_member(request, "page");
      return read_on_main(id, reply, "messages", [this, page, channel = cid.get<ChannelId>()] {
        Json list = Json::array();
        for (const auto &m : backend_.channel_messages(channel, page ? &*page : nullptr))
          list.push_back(text(m));
        return list;
      });
    }
    if (op == "deliveries") {
      return read_on_main(id, reply, "deliveries", [this] {
        Json list = Json::array();
        for (const auto &d : backend_.deliveries())
          list.push_back(Json{{"webview", d.webview},
                              {"page", d.page},
                              {"handler", d.callback},
                              {"message", text(d.message)}});
        return list;
      });
    }
    if (op == "pointer") {
      const Json &x = member(request, "x"), &y = member(request, "y");
      if (!x.is_number() || !y.is_number()) throw ProtocolError{"`x` and `y` must be numbers"};
      backend_.set_pointer(PointerPosition{x.get<double>(), y.get<double>()});
      return reply(answer_of(id));
    }
    if (op == "dialog") {
      backend_.queue_dialog_answers(answers_member(request));
      return reply(answer_of(id));
    }
    if (op == "dialogs")
      return history_on_main(id, reply, "shown", [this] { return backend_.dialog_history(); });
    if (op == "launch") {
      backend_.queue_launch_answers(answers_member(request));
      return reply(answer_of(id));
    }
    if (op == "launches")
      return history_on_main(id, reply, "asked", [this] { return backend_.launch_history(); });
    if (op == "quit") {
      on_main(id, reply, [this, id, reply] {
        reply(answer_of(id));
        app_.exit(0);
      });
      return;
    }
    throw ProtocolError{"unknown op `" + op + "`"};
  } catch (const ProtocolError &e) {
    reply(protocol_error(id, e.message));
  }
}

void Protocol::invoke(Json &request, Reply reply) {
  Json id = member(request, "id");
  CommandRequest command;
  command.command = required_string(request, "command");
  command.webview_label = string_member(request, "window", "main");
  command.is_webview_window = bool_member(request, "webview_window", true);
  command.page = string_member(request, "page");
  std::string origin = string_member(request, "origin", "local");
  command.origin = origin == "local" ? Origin::local() : Origin::remote(origin);
  if (request.contains("body_b64")) {
    if (request.contains("args")) throw ProtocolError{"give either `args` or `body_b64`"};
    command.payload = bytes_member(request, "body_b64");
  } else {
    Json args = request.contains("args") ? std::move(request["args"]) : Json::object();
    // A facility reads its arguments as they are: no compact byte arrays.
    if (args.is_object() && !app_.payload_options(command.command).compact_byte_arrays)
      for (auto &[key, value] : args.items()) value = support::json::expand_byte_array(value);
    command.payload = std::move(args);
  }
  command.headers = headers_member(request);
  if (!backend_.record(command.webview_label))
    throw ProtocolError{"no web view labelled `" + command.webview_label + "`"};

  command.responder = Responder([id, reply](Answer answer) {
    Json out{{"id", id}};
    std::visit(
        [&](auto &a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, Answer::Ok>) {
            out["ok"] = true;
            out["json"] = text(a.value);
          } else if constexpr (std::is_same_v<A, Answer::Raw>) {
            out["ok"] = true;
            out["bytes_b64"] = support::encode_base64(a.bytes);
          } else {
            out["ok"] = false;
            out["error"] = text(a.value);
          }
        },
        answer.content);
    reply(out);
  });
  // Requests are delivered on the main thread, as the desktop delivers them.
  auto shared = std::make_shared<CommandRequest>(std::move(command));
  backend_.run_on_main([this, shared] {
    app_.handle_invoke(std::move(*shared));
  });  // if dropped, its responder answers
}

void Protocol::scheme(const Json &request, Reply reply) {
  Json id = member(request, "id");
  std::string scheme = required_string(request, "scheme");
  std::string label = required_string(request, "webview");
  SchemeRequest req;
  req.method = string_member(request, "method", "GET");
  req.url = required_string(request, "url");
  req.headers = headers_member(request);
  if (request.contains("body_b64")) req.body = bytes_member(request, "body_b64");
  on_main(id, reply, [this, id, reply, scheme, label, req] {
    auto response = app_.handle_scheme(scheme, label, req);
    if (!response) return reply(protocol_error(id, response.error()));
    Json headers = Json::array();
    for (const auto &[name, value] : response->headers)
      headers.push_back(Json::array({name, value}));
    Json answer = answer_of(id);
    answer["status"] = response->status;
    answer["headers"] = std::move(headers);
    answer["body_b64"] = support::encode_base64(response->body);
    reply(answer);
  });
}

void Protocol::window(const Json &request, Reply reply) {
  Json id = member(request, "id");
  std::string action = required_string(request, "action");
  std::string label = required_string(request, "label");
  auto done = [id, reply](const Status &status, Json answer) {
    if (!status) return reply(protocol_error(id, status.error()));
    reply(answer);
  };
  if (action == "create") {
    WindowConfig config;
    config.label = label;
    config.url = string_member(request, "url");
    config.title = string_member(request, "title");
    config.visible = bool_member(request, "visible", true);
    config.focused = bool_member(request, "focused", true);
    on_main(id, reply, [this, config, id, done] {
      auto created = app_.create_window(config);
      done(created ? ok() : Status(fail(created.error())), answer_of(id));
    });
  } else if (action == "close-request") {
    on_main(id, reply, [this, label, id, done] {
      auto prevented = backend_.request_close(label);
      Json answer = answer_of(id);
      if (prevented) answer["prevented"] = *prevented;
      done(prevented ? ok() : Status(fail(prevented.error())), answer);
    });
  } else if (action == "destroy") {
    on_main(id, reply,
            [this, label, id, done] { done(backend_.destroy_window(label), answer_of(id)); });
  } else if (action == "fullscreen") {
    bool fullscreen = bool_member(request, "fullscreen", false);
    if (!request.contains("fullscreen")) throw ProtocolError{"missing `fullscreen`"};
    on_main(id, reply, [this, label, fullscreen, id, done] {
      done(backend_.notify_fullscreen(label, fullscreen), answer_of(id));
    });
  } else if (action == "state") {
    // Reads the record; given fields change it first, as the user would (no events).
    std::optional<bool> visible, minimized, focused;
    if (request.contains("visible")) visible = bool_member(request, "visible", false);
    if (request.contains("minimized")) minimized = bool_member(request, "minimized", false);
    if (request.contains("focused")) focused = bool_member(request, "focused", false);
    on_main(id, reply, [this, label, visible, minimized, focused, id, reply] {
      Json answer = answer_of(id);
      if (visible || minimized || focused) {
        auto status = backend_.update_record(label, [&](WindowRecord &r) {
          if (visible) r.visible = *visible;
          if (minimized) r.minimized = *minimized;
          if (focused) r.focused = *focused;
        });
        if (!status) return reply(protocol_error(id, status.error()));
      }
      auto record = backend_.record(label);
      answer["window"] = record ? record_json(*record) : Json();
      answer["geometry"] = record ? geometry_json(*record) : Json();
      reply(answer);
    });
  } else {
    throw ProtocolError{"unknown window action `" + action + "`"};
  }
}

void Protocol::fault(const Json &request, Reply reply) {
  Json id = member(request, "id");
  std::string label = string_member(request, "window");
  std::string operation = required_string(request, "operation");
  const Json &error = member(request, "error");
  if (!error.is_null() && !error.is_string())
    throw ProtocolError{"`error` must be a string or null"};
  auto status = backend_.set_fault(
      label, operation, error.is_null() ? std::nullopt : std::optional(error.get<std::string>()));
  if (!status) throw ProtocolError{status.error()};
  reply(answer_of(id));
}

}  // namespace ostrel::shell::headless
