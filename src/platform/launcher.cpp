/*
 * Turns launch requests into calls on two replaceable desktop functions. File targets are first
 * made canonical and then turned into a file URI, while web, mail and phone addresses pass a
 * scheme check and go on unchanged. The GIO and D-Bus functions report errors through GError,
 * which one helper turns into a failure and frees.
 */
#include "platform/launcher.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <system_error>

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

// Bounds the blocking D-Bus call, so a file manager that hangs delays the fallback by five seconds
// at most.
constexpr int kShowItemsTimeoutMs = 5000;

// Takes ownership of the error: the message is copied before the GError is freed, so callers must
// not touch their pointer afterwards. A null error yields the fallback text.
Failure gerror_failure(GError *error, const char *fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return fail(std::move(text));
}

Status gio_open_uri(const std::string &uri) {
  GError *error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return gerror_failure(error, "no application could open the item");
  return ok();
}

Status dbus_show_item(const std::string &uri) {
  GError *error = nullptr;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return gerror_failure(error, "no session bus");
  // GLib reads the array up to the null pointer, so the terminator is required.
  const gchar *uris[] = {uri.c_str(), nullptr};
  GVariant *reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
  // The synchronous call is over, so the connection reference can go before the reply is looked
  // at; this covers both outcomes.
  g_object_unref(bus);
  if (reply == nullptr) return gerror_failure(error, "the file manager did not answer");
  g_variant_unref(reply);
  return ok();
}

// The canonical form of an absolute target that exists.
Result<fs::path> canonical_target(const std::string &target) {
  // A relative path would depend on the working directory, so it is refused before canonical()
  // could resolve it. canonical() also follows symbolic links and fails when the target does not
  // exist.
  fs::path path(target);
  if (!path.is_absolute()) return fail("the path to launch must be absolute: " + target);
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(ec.message());
  return canonical;
}

}  // namespace

bool is_openable_address(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://", "mailto:", "tel:"})
    if (url.starts_with(scheme)) return true;
  return false;
}

DesktopCalls gio_desktop_calls() { return DesktopCalls{gio_open_uri, dbus_show_item}; }

Result<std::string> file_uri(const std::string &absolute_path) {
  GError *error = nullptr;
  // GLib allocates the string, so it is copied and released with g_free.
  gchar *uri = g_filename_to_uri(absolute_path.c_str(), nullptr, &error);
  if (uri == nullptr) return gerror_failure(error, "the path has no file URI");
  std::string out(uri);
  g_free(uri);
  return out;
}

DesktopLauncher::DesktopLauncher(DesktopCalls calls) : calls_(std::move(calls)) {}

Status DesktopLauncher::launch(const LaunchRequest &request) {
  switch (request.kind) {
    case LaunchKind::Open: {
      auto path = OSTREL_TRY(canonical_target(request.target));
      return calls_.open_uri(OSTREL_TRY(file_uri(path.string())));
    }
    case LaunchKind::Reveal: {
      // Links are resolved first, so revealing a link to /srv/a.txt shows /srv, not the folder
      // holding the link.
      auto path = OSTREL_TRY(canonical_target(request.target));
      if (calls_.show_item(OSTREL_TRY(file_uri(path.string())))) return ok();
      // No file manager implements ShowItems: show the folder that holds it.
      fs::path parent = path == path.root_path() ? path : path.parent_path();
      return calls_.open_uri(OSTREL_TRY(file_uri(parent.string())));
    }
    case LaunchKind::OpenUrl:
      // Without this check a file URI could reach the default handler through OpenUrl and skip the
      // path checks of Open.
      if (!is_openable_address(request.target))
        return fail("only http, https, mailto and tel addresses are opened");
      return calls_.open_uri(request.target);
    case LaunchKind::OpenWith:
      break;
  }
  return fail("opening with a chosen program is not supported by this launcher");
}

}  // namespace ostrel::platform
