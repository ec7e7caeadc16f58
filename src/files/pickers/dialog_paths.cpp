/*
 * Turns an entry into a local path, leaving the decoding of "file:" URLs to GLib.
 */
#include "files/pickers/dialog_paths.hpp"

#include <glib.h>

#include <string_view>

namespace ostrel::files {

std::optional<std::filesystem::path> local_path(const std::filesystem::path &entry) {
  const std::string &text = entry.native();
  if (!text.empty() && text.front() == '/') return entry;
  if (std::string_view(text).substr(0, 5) != "file:") return std::nullopt;
  gchar *hostname = nullptr;
  // GLib answers null for an invalid URL. Both strings belong to the caller, and g_free accepts
  // null, so one exit frees them.
  gchar *path = g_filename_from_uri(text.c_str(), &hostname, nullptr);
  std::optional<std::filesystem::path> out;
  bool local_host = hostname == nullptr || std::string_view(hostname) == "localhost";
  if (path != nullptr && local_host) out = std::filesystem::path(path);
  g_free(path);
  g_free(hostname);
  return out;
}

}  // namespace ostrel::files
