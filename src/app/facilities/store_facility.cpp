/*
 * Answers the store commands of pages. load and get_store turn a file name into a shared Store and
 * give the page an id from its web view's resource table; the other commands pass that id back,
 * and run finds the Store through store_of. The registry belongs to the facility, so windows that
 * load the same file work on the same Store.
 */
#include "app/facilities/store_facility.hpp"

#include "app/facilities/args.hpp"
#include "app/facilities/store.hpp"
#include "app/permissions/facility_commands.hpp"

namespace ostrel::facilities {
namespace {

Result<std::filesystem::path> file_of(shell::App &app, const Args &args) {
  auto base = OSTREL_TRY(app.paths().app_data_dir());
  return store_file(base, OSTREL_TRY(args.string("path")));
}

Result<std::shared_ptr<Store>> store_of(shell::App &app, const shell::CommandRequest &request,
                                        const Args &args) {
  auto rid = OSTREL_TRY(args.unsigned_int("rid"));
  // The check comes before the narrowing cast, where 4294967297 would become 1 and could name
  // another resource.
  if (rid > UINT32_MAX) return fail("unknown resource id " + std::to_string(rid));
  // Ids are looked up in the table of the calling web view, the one that load and get_store add
  // them to.
  return app.resources(request.webview_label)->get<Store>(static_cast<shell::ResourceId>(rid));
}

Result<Json> load(shell::App &app, StoreRegistry &registry, const shell::CommandRequest &request,
                  const Args &args) {
  auto file = OSTREL_TRY(file_of(app, args));
  auto options = OSTREL_TRY(args.object("options"));
  Json defaults = options.has("defaults") ? options.raw("defaults") : Json::object();
  const Json &auto_save = options.raw("autoSave");
  // A number (a debounce in ms) also means on: changes are written at once.
  bool save = auto_save.is_null() || auto_save.is_number() || auto_save == true;
  // A string has left save at false by now and is refused here, before the registry is touched.
  // Null, true and any number, even 0, mean on.
  if (!auto_save.is_null() && !auto_save.is_boolean() && !auto_save.is_number())
    return fail("invalid option `autoSave`: expected a boolean or a number");
  auto store = OSTREL_TRY(registry.load(file, std::move(defaults), save));
  return Json(app.resources(request.webview_label)->add(store));
}

Result<Json> run(shell::App &app, StoreRegistry &registry, const std::string &command,
                 shell::CommandRequest &request) {
  auto args = OSTREL_TRY(Args::of(request));
  // load and get_store come first because their requests carry a path and not yet an id.
  if (command == "load") return load(app, registry, request, args);
  if (command == "get_store") {
    auto store = registry.find(OSTREL_TRY(file_of(app, args)));
    // A file that no load has opened is answered with null, not opened.
    if (!store) return Json();
    return Json(app.resources(request.webview_label)->add(store));
  }
  auto store = OSTREL_TRY(store_of(app, request, args));
  auto done = [](const Status &s) -> Result<Json> {
    if (!s) return fail(s.error());
    return Json();
  };
  if (command == "set") {
    auto key = OSTREL_TRY(args.string("key"));
    return done(store->set(key, args.raw("value")));
  }
  if (command == "get") {
    auto value = store->get(OSTREL_TRY(args.string("key")));
    // The flag tells a stored null, [null, true], from a missing key, [null, false].
    return Json::array({value ? *value : Json(), value.has_value()});
  }
  if (command == "has") return Json(store->has(OSTREL_TRY(args.string("key"))));
  if (command == "delete") return Json(OSTREL_TRY(store->remove(OSTREL_TRY(args.string("key")))));
  if (command == "clear") return done(store->clear());
  if (command == "reset") return done(store->reset());
  if (command == "keys") return store->keys();
  if (command == "values") return store->values();
  if (command == "entries") return store->entries();
  if (command == "length") return Json(store->length());
  if (command == "reload") return done(store->reload());
  // Reached by whatever no branch above took, so a command added to kStore needs a branch of its
  // own or it would save.
  return done(store->save());  // "save"
}

}  // namespace

shell::Facility store_facility() {
  auto registry = std::make_shared<StoreRegistry>();
  return shell::Facility{"store", [registry](shell::App &app, const std::string &command,
                                             shell::CommandRequest &request, const shell::Json &) {
                           // Names outside kStore return false and leave the request unanswered.
                           if (!permissions::commands::has(permissions::commands::kStore, command))
                             return false;
                           answer(request, run(app, *registry, command, request));
                           return true;
                         }};
}

}  // namespace ostrel::facilities
