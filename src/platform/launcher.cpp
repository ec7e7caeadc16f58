#include "platform/launcher.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace ostrel::platform {
namespace {

class GioLauncher final : public Launcher {
 public:
  Status open_path(const std::filesystem::path &path) override {
    if (!path.is_absolute()) return fail("path must be absolute");
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                          &g_object_unref);
    std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), &g_free);
    GError *error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "no handler";
      g_clear_error(&error);
      return fail(text);
    }
    return ok();
  }
};

}  // namespace

Launcher &desktop_launcher() {
  static GioLauncher launcher;
  return launcher;
}

}  // namespace ostrel::platform
