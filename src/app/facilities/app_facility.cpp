/*
 * Answers the app facility's commands: facts about the application, and a register of listener
 * ids. One lambda tests the command name in turn, answers through the request's responder and
 * returns true, or returns false with the request unanswered for a name it does not serve. The
 * listener set outlives single calls through a captured shared_ptr, and its mutex guards each
 * change.
 */
#include <mutex>
#include <set>

#include "app/facilities/args.hpp"
#include "app/facilities/core_facilities.hpp"

namespace ostrel::facilities {

shell::Facility app_facility() {
  // App-level listeners are kept so remove_listener can tell known ids from
  // unknown ones; this platform raises none of the events they wait for.
  struct Listeners {
    std::mutex mutex;
    std::set<std::pair<std::string, std::uint64_t>> ids;
  };
  // Copies of the handler share this one set, so an id registered through one is known to the
  // others.
  auto listeners = std::make_shared<Listeners>();
  return shell::Facility{
      "app", [listeners](shell::App &app, const std::string &command,
                         shell::CommandRequest &request, const shell::Json &) {
        const auto &config = app.config();
        if (command == "version") return request.responder.resolve(config.version), true;
        if (command == "name") return request.responder.resolve(config.product_name), true;
        if (command == "identifier") return request.responder.resolve(config.identifier), true;
        if (command == "toolkit_version") return request.responder.resolve(kToolkitVersion), true;
        // No package kind is recorded for this build.
        if (command == "bundle_type") return request.responder.resolve(nullptr), true;
        if (command == "supports_multiple_windows") return request.responder.resolve(true), true;
        if (command == "register_listener" || command == "remove_listener") {
          // The inner lambda gives OSTREL_TRY a Result to return early with, so errors and
          // successes both leave through the single answer call below.
          auto result = [&]() -> Result<Json> {
            auto args = OSTREL_TRY(Args::of(request));
            auto event = OSTREL_TRY(args.string("event"));
            // The same number arrives as `handler` on registering and as `id` on removal.
            auto id =
                OSTREL_TRY(args.unsigned_int(command == "register_listener" ? "handler" : "id"));
            std::lock_guard lock(listeners->mutex);
            if (command == "register_listener") {
              // Registering the same pair twice keeps one entry, so of two removals after that the
              // second fails.
              listeners->ids.emplace(event, id);
            } else if (!listeners->ids.erase({event, id})) {
              return fail("no listener " + std::to_string(id) + " for the event " + event);
            }
            return Json();
          }();
          return answer(request, std::move(result)), true;
        }
        return false;
      }};
}

}  // namespace ostrel::facilities
