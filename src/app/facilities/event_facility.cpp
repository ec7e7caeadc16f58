#include <atomic>
#include <map>
#include <mutex>

#include "app/facilities/args.hpp"
#include "app/facilities/core_facilities.hpp"

namespace ostrel::facilities {
namespace {

Result<std::string> event_name(const Args &args) {
  auto name = OSTREL_TRY(args.string("event"));
  if (name.empty()) return fail("invalid event name: it is empty");
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_')
      return fail("invalid event name " + name +
                  ": only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
  return name;
}

// The label an event goes to: a label text, or {"kind": .., "label": ..}; null for every page.
Result<std::optional<std::string>> target_label(const Args &args) {
  const Json &target = args.raw("target");
  if (target.is_string()) return std::optional(target.get<std::string>());
  if (target.is_object()) {
    if (target.contains("kind") && target["kind"] == "Any") return std::optional<std::string>();
    if (target.contains("label") && target["label"].is_string())
      return std::optional(target["label"].get<std::string>());
  }
  return fail("invalid argument `target`: expected a window label");
}

struct Listeners {
  std::mutex mutex;
  std::uint64_t next = 1;
  // id -> (web view, event)
  std::map<std::uint64_t, std::pair<std::string, std::string>> by_id;
};

}  // namespace

shell::Facility event_facility() {
  auto listeners = std::make_shared<Listeners>();
  return shell::Facility{
      "event", [listeners](shell::App &app, const std::string &command,
                           shell::CommandRequest &request, const shell::Json &) {
        auto result = [&]() -> Result<Json> {
          auto args = OSTREL_TRY(Args::of(request));
          auto event = OSTREL_TRY(event_name(args));
          if (command == "listen") {
            std::lock_guard lock(listeners->mutex);
            auto id = listeners->next++;
            listeners->by_id.emplace(id, std::pair(request.webview_label, event));
            return Json(id);
          }
          if (command == "unlisten") {
            auto id = OSTREL_TRY(args.unsigned_int("eventId"));
            std::lock_guard lock(listeners->mutex);
            auto it = listeners->by_id.find(id);
            // A page may only drop its own listeners; an unknown id is already gone.
            if (it != listeners->by_id.end() && it->second.first == request.webview_label)
              listeners->by_id.erase(it);
            return Json();
          }
          Json payload = args.raw("payload");
          if (command == "emit") {
            OSTREL_TRY(app.emit(event, payload));
            return Json();
          }
          auto target = OSTREL_TRY(target_label(args));
          OSTREL_TRY(target ? app.emit_to(*target, event, payload) : app.emit(event, payload));
          return Json();
        };
        if (command != "listen" && command != "unlisten" && command != "emit" &&
            command != "emit_to")
          return false;
        answer(request, result());
        return true;
      }};
}

}  // namespace ostrel::facilities
