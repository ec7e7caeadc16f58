/*
 * Turns a page's open command into options for the shell's file dialog and answers with what was
 * chosen. All options are read before the dialog is asked for, so a malformed one is refused
 * without showing it. The handler passes the result of open, error or value, to answer, which
 * settles the request.
 */
#include "app/facilities/dialog_facility.hpp"

#include "app/facilities/args.hpp"
#include "support/utf8.hpp"

namespace ostrel::facilities {
namespace {

// An absent or null list means no filters, while one malformed entry fails the whole call.
// {"name": "Images", "extensions": ["png", "jpg"]} becomes one FileFilter with two extensions.
Result<std::vector<shell::FileFilter>> filters(const Args &options) {
  std::vector<shell::FileFilter> out;
  const Json &list = options.raw("filters");
  if (list.is_null()) return out;
  if (!list.is_array()) return fail("invalid option `filters`: expected a list");
  for (const auto &item : list) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
        !item.contains("extensions") || !item["extensions"].is_array())
      return fail("invalid option `filters`: each needs a name and a list of extensions");
    shell::FileFilter filter{item["name"].get<std::string>(), {}};
    for (const auto &ext : item["extensions"]) {
      if (!ext.is_string()) return fail("invalid option `filters`: extensions are strings");
      filter.extensions.push_back(ext.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

Result<Json> open(shell::App &app, const shell::CommandRequest &request) {
  auto args = OSTREL_TRY(Args::of(request));
  auto options = OSTREL_TRY(args.object("options"));
  shell::FileDialogOptions dialog;
  dialog.title = OSTREL_TRY(options.optional_string("title")).value_or("");
  if (auto path = OSTREL_TRY(options.optional_string("defaultPath"))) dialog.directory = *path;
  dialog.multiple = OSTREL_TRY(options.boolean("multiple", false));
  dialog.directories = OSTREL_TRY(options.boolean("directory", false));
  dialog.filters = OSTREL_TRY(filters(options));
  dialog.parent_label = request.webview_label;
  auto chosen = OSTREL_TRY(app.dialogs().open(dialog));
  // No choice is answered with null, not with an error.
  if (!chosen) return Json();
  // The shape of the answer follows `multiple`, not the number of paths: choosing /a.txt gives the
  // text "/a.txt" without it and the list ["/a.txt"] with it.
  if (!dialog.multiple) {
    if (chosen->empty()) return Json();
    // JSON text has to be UTF-8, but a Linux file name may hold other bytes, hence the conversion.
    return Json(support::lossy_path_text(chosen->front()));
  }
  Json out = Json::array();
  for (const auto &path : *chosen) out.push_back(support::lossy_path_text(path));
  return out;
}

}  // namespace

shell::Facility dialog_facility() {
  // Only open is granted to any window; message and save have no entry.
  return shell::Facility{"dialog", [](shell::App &app, const std::string &command,
                                      shell::CommandRequest &request, const shell::Json &) {
                           // Returning here leaves the request unanswered, so the caller can still
                           // deal with it.
                           if (command != "open") return false;
                           answer(request, open(app, request));
                           return true;
                         }};
}

}  // namespace ostrel::facilities
