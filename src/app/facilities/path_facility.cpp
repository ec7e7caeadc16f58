/*
 * Serves two facilities. The path one finds base directories by number and joins, resolves,
 * normalizes and splits paths; its handler checks the command against the kPath list, reads the
 * arguments and hands both to run. The resources one closes a resource of the asking web view.
 * Nothing is stored here: answers depend on the arguments, the application's paths, the
 * environment and, for resolve, the current directory.
 */
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/facilities/args.hpp"
#include "app/facilities/core_facilities.hpp"
#include "app/permissions/facility_commands.hpp"
#include "shell/paths.hpp"
#include "support/utf8.hpp"

namespace ostrel::facilities {
namespace {

namespace fs = std::filesystem;

// GLib owns the returned string, so it is copied into a path and not freed. Null means the folder
// is not configured; name serves only that error's text.
Result<fs::path> user_dir(GUserDirectory which, const char *name) {
  const char *dir = g_get_user_special_dir(which);
  if (!dir) return fail("the " + std::string(name) + " directory is not configured");
  return fs::path(dir);
}

// The numbered base directories of the web interface's path interface.
Result<fs::path> base_directory(shell::App &app, std::uint64_t id) {
  const auto &paths = app.paths();
  const std::string &identifier = paths.identifier();
  // Callers send these numbers, so an entry has to keep its own. 4 and 5 share the data home, 14
  // and 15 the application's data directory, and a number outside 1 to 23 falls through to the
  // error.
  switch (id) {
    case 1:
      return user_dir(G_USER_DIRECTORY_MUSIC, "audio");
    case 2:
      return shell::xdg_base_dir("XDG_CACHE_HOME", ".cache");
    case 3:
      return shell::xdg_base_dir("XDG_CONFIG_HOME", ".config");
    case 4:
    case 5:
      return shell::xdg_base_dir("XDG_DATA_HOME", ".local/share");
    case 6:
      return user_dir(G_USER_DIRECTORY_DOCUMENTS, "document");
    case 7:
      return user_dir(G_USER_DIRECTORY_DOWNLOAD, "download");
    case 8:
      return user_dir(G_USER_DIRECTORY_PICTURES, "picture");
    case 9:
      return user_dir(G_USER_DIRECTORY_PUBLIC_SHARE, "public");
    case 10:
      return user_dir(G_USER_DIRECTORY_VIDEOS, "video");
    case 11:
      return paths.resource_dir();
    case 12:
      return fs::temp_directory_path();
    case 13:
      // If the config home is /home/u/.config and the identifier is org.example.app, this is
      // /home/u/.config/org.example.app.
      return OSTREL_TRY(shell::xdg_base_dir("XDG_CONFIG_HOME", ".config")) / identifier;
    case 14:
    case 15:
      return paths.app_data_dir();
    case 16:
      return paths.app_cache_dir();
    case 17:
      return paths.app_log_dir();
    case 18:
      return user_dir(G_USER_DIRECTORY_DESKTOP, "desktop");
    case 19:
      return OSTREL_TRY(shell::absolute_home_dir()) / ".local/bin";
    case 20:
      return OSTREL_TRY(shell::xdg_base_dir("XDG_DATA_HOME", ".local/share")) / "fonts";
    case 21:
      return shell::absolute_home_dir();
    case 22: {
      const char *runtime = std::getenv("XDG_RUNTIME_DIR");
      // There is no default to fall back on, so unset and empty are both errors.
      if (!runtime || !*runtime) return fail("the runtime directory is not set");
      return fs::path(runtime);
    }
    case 23:
      return user_dir(G_USER_DIRECTORY_TEMPLATES, "template");
  }
  return fail("unknown base directory " + std::to_string(id));
}

// Lexically normal, without a trailing separator (except the root); "." for nothing.
std::string normal(const fs::path &path) {
  // Works on the text alone: the path need not exist and symbolic links are not followed.
  // /a/./b/../c/ first becomes /a/c/ and then loses its last slash.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

Result<Json> run(shell::App &app, const std::string &command, const Args &args) {
  if (command == "resolve_directory") {
    auto base = OSTREL_TRY(base_directory(app, OSTREL_TRY(args.unsigned_int("directory"))));
    auto sub = OSTREL_TRY(args.optional_string("path"));
    // Without `path` the base itself is the answer. The text is not normalized: base /home/u with
    // a/../b stays /home/u/a/../b.
    return Json(support::lossy_path_text(sub ? base / *sub : base));
  }
  if (command == "join" || command == "resolve") {
    auto parts = OSTREL_TRY(args.strings("paths"));
    fs::path path;
    // The two commands differ only in where they start. With the current directory at /w, the
    // parts a and ../b give b for join and /w/b for resolve.
    if (command == "resolve") {
      std::error_code ec;
      path = fs::current_path(ec);
      if (ec) return fail("could not read the current directory: " + ec.message());
    }
    // An absolute part replaces what was gathered so far: a, /b and c give /b/c.
    for (const auto &part : parts) path /= part;
    return Json(normal(path));
  }
  auto text = OSTREL_TRY(args.string("path"));
  fs::path path(text);
  if (command == "normalize") return Json(normal(path));
  if (command == "is_absolute") return Json(path.is_absolute());
  if (command == "dirname") {
    // Normalizing first removes a trailing slash; parent_path of /a/b/ would be /a/b, while this
    // gives /a. A bare name such as b has an empty parent and is refused, and the root is its own
    // parent.
    auto parent = fs::path(normal(path)).parent_path();
    if (parent.empty()) return fail("path " + text + " has no parent");
    return Json(parent.string());
  }
  auto name = fs::path(normal(path)).filename();
  if (command == "extname") {
    auto ext = name.extension().string();
    // extension() includes the dot, so this catches both no extension and a lone final dot, as in
    // "a.". a.tar.gz answers gz, and .bashrc counts as having none.
    if (ext.size() < 2) return fail("path " + text + " has no extension");
    return Json(ext.substr(1));
  }
  // basename, with a suffix dropped when the name ends in it
  std::string base = name.string();
  // After normalizing, these remain only where no real name is left, as for a/.. or an empty path.
  if (base == "." || base == "..") return fail("path " + text + " has no file name");
  // The suffix goes only if something remains: notes.txt with .txt gives notes, but a file named
  // just .txt keeps its name.
  if (auto ext = OSTREL_TRY(args.optional_string("ext"));
      ext && base.size() > ext->size() && base.ends_with(*ext))
    base.resize(base.size() - ext->size());
  return Json(base);
}

}  // namespace

shell::Facility path_facility() {
  return shell::Facility{"path", [](shell::App &app, const std::string &command,
                                    shell::CommandRequest &request, const shell::Json &) {
                           // run treats any name it does not recognize as basename, so unlisted
                           // commands have to be stopped here.
                           if (!permissions::commands::has(permissions::commands::kPath, command))
                             return false;
                           auto args = Args::of(request);
                           // The handler returns bool, so the error is answered by hand instead of
                           // through OSTREL_TRY.
                           if (!args) return request.responder.reject(args.error()), true;
                           answer(request, run(app, command, *args));
                           return true;
                         }};
}

shell::Facility resources_facility() {
  return shell::Facility{
      "resources", [](shell::App &app, const std::string &command, shell::CommandRequest &request,
                      const shell::Json &) {
        if (command != "close") return false;
        auto status = [&]() -> Status {
          auto args = OSTREL_TRY(Args::of(request));
          auto rid = OSTREL_TRY(args.unsigned_int("rid"));
          // Larger numbers are refused before the cast, which could otherwise narrow them to the
          // id of a different resource.
          if (rid > UINT32_MAX) return fail("unknown resource id");
          // The label picks the resources of the web view that sent the request, so the id is
          // looked up among those.
          return app.resources(request.webview_label)->close(static_cast<shell::ResourceId>(rid));
        }();
        answer(request, status);
        return true;
      }};
}

}  // namespace ostrel::facilities
