// ostrel-thumbnailer -t -s SIZE -o DIR SRC
//
// Writes DIR/<basename of SRC>.png, a PNG at most SIZE pixels on its longer
// side: images through gdk-pixbuf, PDF (first page) through poppler. Exits 0
// when the file was written, 1 on any failure, 2 on bad arguments. Output
// only on standard error.

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Arguments {
  int size = 0;
  fs::path out_dir;
  fs::path source;
};

std::optional<Arguments> parse(int argc, char **argv) {
  if (argc != 7 || std::strcmp(argv[1], "-t") != 0 || std::strcmp(argv[2], "-s") != 0 ||
      std::strcmp(argv[4], "-o") != 0)
    return std::nullopt;
  char *end = nullptr;
  long size = std::strtol(argv[3], &end, 10);
  if (end == argv[3] || *end != '\0' || size < 1 || size > 4096) return std::nullopt;
  return Arguments{static_cast<int>(size), argv[5], argv[6]};
}

bool starts_like_pdf(const fs::path &source) {
  std::ifstream in(source, std::ios::binary);
  char head[5] = {};
  in.read(head, sizeof head);
  return in.gcount() == 5 && std::memcmp(head, "%PDF-", 5) == 0;
}

bool write_image_thumbnail(const fs::path &source, int size, const fs::path &target) {
  GError *error = nullptr;
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file_at_scale(source.c_str(), size, size, TRUE, &error);
  if (pixbuf == nullptr) {
    std::fprintf(stderr, "cannot read image: %s\n", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return false;
  }
  bool saved = gdk_pixbuf_save(pixbuf, target.c_str(), "png", &error, nullptr);
  if (!saved) {
    std::fprintf(stderr, "cannot write png: %s\n", error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
  g_object_unref(pixbuf);
  return saved;
}

bool write_pdf_thumbnail(const fs::path &source, int size, const fs::path &target) {
  GError *error = nullptr;
  GFile *file = g_file_new_for_path(source.c_str());
  PopplerDocument *document = poppler_document_new_from_gfile(file, nullptr, nullptr, &error);
  g_object_unref(file);
  if (document == nullptr) {
    std::fprintf(stderr, "cannot read pdf: %s\n", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return false;
  }
  bool saved = false;
  if (PopplerPage *page = poppler_document_get_page(document, 0)) {
    double width = 0, height = 0;
    poppler_page_get_size(page, &width, &height);
    if (width > 0 && height > 0) {
      double scale = size / std::max(width, height);
      int w = std::max(1, static_cast<int>(std::lround(width * scale)));
      int h = std::max(1, static_cast<int>(std::lround(height * scale)));
      cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
      cairo_t *cr = cairo_create(surface);
      cairo_set_source_rgb(cr, 1, 1, 1);  // pages are drawn on paper white
      cairo_paint(cr);
      cairo_scale(cr, scale, scale);
      poppler_page_render(page, cr);
      cairo_destroy(cr);
      saved = cairo_surface_write_to_png(surface, target.c_str()) == CAIRO_STATUS_SUCCESS;
      if (!saved) std::fprintf(stderr, "cannot write png\n");
      cairo_surface_destroy(surface);
    }
    g_object_unref(page);
  } else {
    std::fprintf(stderr, "pdf has no pages\n");
  }
  g_object_unref(document);
  return saved;
}

}  // namespace

int main(int argc, char **argv) {
  auto arguments = parse(argc, argv);
  if (!arguments) {
    std::fprintf(stderr, "usage: ostrel-thumbnailer -t -s SIZE -o DIR SRC\n");
    return 2;
  }
  fs::path target = arguments->out_dir / (arguments->source.filename().string() + ".png");
  bool written = starts_like_pdf(arguments->source)
                     ? write_pdf_thumbnail(arguments->source, arguments->size, target)
                     : write_image_thumbnail(arguments->source, arguments->size, target);
  return written ? 0 : 1;
}
