/*
 * Shows desktop notifications by calling Notify on the session bus. The handler answers permission
 * questions itself and passes notify and show to notify(), which checks the options on the calling
 * thread and then moves the responder into a blocking task. From then on only that task may answer
 * the request. Each notification opens its own bus connection, so calls share no bus state.
 */
#include "app/facilities/notification_facility.hpp"

#include <gio/gio.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "app/facilities/args.hpp"
#include "app/permissions/facility_commands.hpp"

namespace ostrel::facilities {
namespace {

// Limits the wait for the reply to Notify; connecting to the bus is not covered by it.
constexpr int kBusTimeoutMs = 5000;

// The session bus's address, without auto-launching a bus when there is none.
Result<std::string> session_bus_address() {
  // A variable that is set but empty counts as unset, here and below.
  if (const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return std::string(address);
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code ec;
    auto socket = std::filesystem::path(runtime) / "bus";
    // With XDG_RUNTIME_DIR at /run/user/1000 this gives unix:path=/run/user/1000/bus, provided a
    // socket is there. Passing ec makes a failed check read as false instead of throwing.
    if (std::filesystem::is_socket(socket, ec)) return "unix:path=" + socket.string();
  }
  return fail("no session bus to show notifications on");
}

Result<std::uint32_t> send_notification(const std::string &app_name, const std::string &title,
                                        const std::string &body, const std::string &icon) {
  auto address = OSTREL_TRY(session_bus_address());
  GError *error = nullptr;
  // The client flag runs the authentication handshake; the message bus flag sends the Hello that a
  // bus expects before other calls.
  GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    // The message belongs to the GError, so it is copied before g_clear_error frees it.
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("could not connect to the session bus: " + text);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The arguments are the application name, the id to replace (0 for none), icon, title, body,
  // actions, hints and expiry. The null builder makes an empty actions list, and -1 leaves the
  // expiry to the service. The call takes over the floating tuple, so only the reply needs an
  // unref.
  GVariant *reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssas@a{sv}i)", app_name.c_str(), 0u, icon.c_str(), title.c_str(),
                    body.c_str(), nullptr, g_variant_builder_end(&hints), -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  // Released before the reply is checked, so the failure and success paths both drop the
  // connection.
  g_object_unref(bus);
  if (!reply) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("the notification service refused the notification: " + text);
  }
  guint32 id = 0;
  // The "(u)" reply type given to the call turns any other reply into an error, so one unsigned
  // number can be unpacked here without a check.
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}

void notify(shell::App &app, shell::CommandRequest &request) {
  // The array holds title, body and icon in this order; the task reads them as fields 0, 1 and 2.
  auto parsed = [&]() -> Result<std::array<std::string, 3>> {
    auto args = OSTREL_TRY(Args::of(request));
    auto options = OSTREL_TRY(args.object("options"));
    auto title = OSTREL_TRY(options.optional_string("title")).value_or("");
    auto body = OSTREL_TRY(options.optional_string("body")).value_or("");
    auto icon = OSTREL_TRY(options.optional_string("icon")).value_or("");
    if (title.empty() && body.empty()) return fail("a notification needs a title or a body");
    return std::array<std::string, 3>{title, body, icon};
  }();
  // The rejection has to happen here, while the request still holds its responder.
  if (!parsed) return request.responder.reject(parsed.error());
  // The bus call blocks: keep it off the main thread.
  app.runtime().spawn_blocking([name = app.config().product_name, fields = std::move(*parsed),
                                responder = std::move(request.responder)]() mutable {
    // Everything used here was captured by value, so the task touches neither app nor request,
    // which it may outlive.
    auto sent = send_notification(name, fields[0], fields[1], fields[2]);
    if (!sent) return responder.reject(sent.error());
    responder.resolve(nullptr);
  });
}

}  // namespace

shell::Facility notification_facility() {
  return shell::Facility{
      "notification", [](shell::App &app, const std::string &command,
                         shell::CommandRequest &request, const shell::Json &) {
        // The desktop asks no permission to show notifications.
        if (command == "is_permission_granted") return request.responder.resolve(true), true;
        if (command == "request_permission" || command == "permission_state" ||
            command == "check_permissions")
          return request.responder.resolve("granted"), true;
        if (command == "notify" || command == "show") return notify(app, request), true;
        // A listed command that gets this far is not served above and is refused with a text; an
        // unlisted one returns false with no answer given.
        if (!permissions::commands::has(permissions::commands::kNotification, command))
          return false;
        request.responder.reject("the notification command " + command +
                                 " is not available on this platform");
        return true;
      }};
}

}  // namespace ostrel::facilities
