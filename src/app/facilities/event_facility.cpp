#include <cctype>
#include <optional>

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
// A listener without a target listens for any.
Result<std::optional<std::string>> target_label(const Args &args, bool optional) {
  const Json &target = args.raw("target");
  if (optional && target.is_null()) return std::optional<std::string>();
  if (target.is_string()) return std::optional(target.get<std::string>());
  if (target.is_object()) {
    if (target.contains("kind") && target["kind"] == "Any") return std::optional<std::string>();
    if (target.contains("label") && target["label"].is_string())
      return std::optional(target["label"].get<std::string>());
  }
  return fail("invalid argument `target`: expected a window label");
}

}  // namespace

// The one path of events to pages: a page's listener names its callback
// (`handler`), the shell delivers each matching event to it, and unlisten, a
// new page or the web view's end stops it.
shell::Facility event_facility() {
  return shell::Facility{
      "event", [](shell::App &app, const std::string &command, shell::CommandRequest &request,
                  const shell::Json &) {
        auto result = [&]() -> Result<Json> {
          auto args = OSTREL_TRY(Args::of(request));
          auto event = OSTREL_TRY(event_name(args));
          if (command == "listen") {
            auto target = OSTREL_TRY(target_label(args, true));
            auto handler = OSTREL_TRY(args.unsigned_int("handler"));
            return Json(OSTREL_TRY(app.listen(request, event, std::move(target), handler)));
          }
          if (command == "unlisten") {
            app.unlisten(request, event, OSTREL_TRY(args.unsigned_int("eventId")));
            return Json();
          }
          Json payload = args.raw("payload");
          if (command == "emit") {
            OSTREL_TRY(app.emit(event, payload));
            return Json();
          }
          auto target = OSTREL_TRY(target_label(args, false));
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
