// The toolkit half of the file icons: the file's content type (GIO), its
// icon in the desktop's icon theme, drawn at the asked size, as PNG.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>

#include "files/artifacts/desktop_file_icons.hpp"
#include "support/utf8.hpp"

namespace ostrel::desktop_file_icons::platform {

namespace {

template <class T>
struct Unref {
  void operator()(T *object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

GtkIconTheme *icon_theme() {
  // Without a display (a headless run) a theme of our own reads the same
  // search path.
  if (gdk_screen_get_default() != nullptr) return gtk_icon_theme_get_default();
  static GtkIconTheme *own = gtk_icon_theme_new();
  return own;
}

}  // namespace

DataUrl render(const std::filesystem::path &canonical, std::uint32_t pixels) {
  if (!support::is_valid_utf8(canonical.native())) return std::nullopt;
  Owned<GFile> file(g_file_new_for_path(canonical.c_str()));
  Owned<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON,
                                          G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (!info) return std::nullopt;
  GIcon *icon = g_file_info_get_icon(info.get());  // owned by info
  if (icon == nullptr) return std::nullopt;
  const int size = static_cast<int>(pixels);
  Owned<GtkIconInfo> found(gtk_icon_theme_lookup_by_gicon(
      icon_theme(), icon, size,
      static_cast<GtkIconLookupFlags>(GTK_ICON_LOOKUP_FORCE_SIZE | GTK_ICON_LOOKUP_USE_BUILTIN)));
  if (!found) return std::nullopt;
  Owned<GdkPixbuf> loaded(gtk_icon_info_load_icon(found.get(), nullptr));
  if (!loaded) return std::nullopt;
  // Drawn onto a transparent square of exactly the asked size.
  Owned<GdkPixbuf> square(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  if (!square) return std::nullopt;
  gdk_pixbuf_fill(square.get(), 0);
  int w = gdk_pixbuf_get_width(loaded.get()), h = gdk_pixbuf_get_height(loaded.get());
  double scale = static_cast<double>(size) / std::max(w, h);
  int dw = std::max(1, static_cast<int>(w * scale)), dh = std::max(1, static_cast<int>(h * scale));
  gdk_pixbuf_composite(loaded.get(), square.get(), (size - dw) / 2, (size - dh) / 2, dw, dh,
                       (size - dw) / 2.0, (size - dh) / 2.0, scale, scale, GDK_INTERP_BILINEAR,
                       255);
  gchar *buffer = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(square.get(), &buffer, &length, "png", nullptr, nullptr))
    return std::nullopt;
  DataUrl url = png_data_url(std::string_view(buffer, length));
  g_free(buffer);
  return url;
}

}  // namespace ostrel::desktop_file_icons::platform
