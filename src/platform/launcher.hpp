#pragma once
// Opening and revealing files with the desktop's own programs. A file is
// opened with its default handler through GIO, by the file URI of its
// canonical absolute path (one argument, never through a shell). Reveal asks
// the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems) and,
// when no file manager answers, opens the parent folder instead.

#include <functional>
#include <string>
#include <string_view>

#include "platform/launch.hpp"
#include "support/result.hpp"

namespace ostrel::platform {

// The two desktop calls the launcher makes; tests replace them to record.
struct DesktopCalls {
  // Launches the default handler of a URI ("file:///...", "https://...").
  std::function<Status(const std::string &uri)> open_uri;
  // Asks the file manager to show the item (a file URI) in its folder.
  std::function<Status(const std::string &uri)> show_item;
};

// The real calls: g_app_info_launch_default_for_uri and the D-Bus ShowItems.
DesktopCalls gio_desktop_calls();

// The "file://" URI of an absolute path, every reserved byte percent-encoded.
Result<std::string> file_uri(const std::string &absolute_path);

// Web addresses, and the mail and phone links a page may open: what OpenUrl takes.
bool is_openable_address(std::string_view url);

// Open and Reveal of files, OpenUrl of http, https, mailto and tel addresses.
class DesktopLauncher : public Launcher {
 public:
  explicit DesktopLauncher(DesktopCalls calls = gio_desktop_calls());
  Status launch(const LaunchRequest &request) override;

 private:
  DesktopCalls calls_;
};

}  // namespace ostrel::platform
