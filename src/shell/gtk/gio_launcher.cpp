#include "shell/gtk/gio_launcher.hpp"

#include <gio/gio.h>

#include <filesystem>

#include "platform/process.hpp"

namespace ostrel::shell::gtk {
namespace {

Status launch_uri(const std::string &uri) {
  GError *error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return ok();
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return fail("cannot open: " + text);
}

std::string file_uri(const std::filesystem::path &path) {
  GFile *file = g_file_new_for_path(path.c_str());
  char *uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

// org.freedesktop.FileManager1.ShowItems on the session bus.
bool show_items(const std::string &uri) {
  GError *error = nullptr;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const char *uris[] = {uri.c_str(), nullptr};
  GVariant *reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

Status GioLauncher::launch(const LaunchRequest &request) {
  if (request.kind == LaunchKind::OpenUrl) return launch_uri(request.target);
  std::filesystem::path target(request.target);
  if (!target.is_absolute()) return fail("the path to open is not absolute");
  switch (request.kind) {
    case LaunchKind::Open:
      return launch_uri(file_uri(target));
    case LaunchKind::Reveal:
      if (show_items(file_uri(target))) return ok();
      return launch_uri(file_uri(target.parent_path()));
    case LaunchKind::OpenWith: {
      platform::SpawnOptions options;
      options.program = request.program;
      if (!options.program.is_absolute()) return fail("the program path is not absolute");
      options.args = {target.string()};
      options.group = platform::ProcessGroup::new_session;
      auto child = platform::spawn(options);
      if (!child) return fail(child.error());
      return ok();  // the child runs on; the handle's reaper collects it
    }
    case LaunchKind::OpenUrl:
      break;
  }
  return fail("unknown launch");
}

}  // namespace ostrel::shell::gtk
