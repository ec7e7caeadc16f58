// ostrel-thumbnailer -t -s SIZE -o DIR SRC
//
// Writes DIR/<basename of SRC>.png, a PNG at most SIZE pixels on its longer
// side: images through gdk-pixbuf, PDF (first page) through poppler. Exits 0
// when the file was written, 1 on any failure, 2 on bad arguments. Output
// only on standard error.
//
// Before it looks at SRC it caps its own address space (the bytes named by
// OSTREL_THUMBNAILER_ADDRESS_SPACE, else the default of platform/thumbnailer)
// and its processor time, and arranges to end with its host; an image that
// declares more pixels than the limit is refused before it is decoded, and
// a page that could not be drawn whole is no thumbnail.

#include <cairo.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poppler.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/thumbnailer.hpp"
#include "surface_failures.hpp"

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

namespace limits = ostrel::platform::thumbnailer;

// A positive decimal number from the environment; none when unset or not one.
std::optional<unsigned long long> number_from(const char *variable) {
  const char *text = std::getenv(variable);
  if (text == nullptr) return std::nullopt;
  char *end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value == 0) return std::nullopt;
  return value;
}

// Ends with the host: SIGKILL when the thread that started this program
// ends, and at once when the host was gone before that was asked for.
bool follow_parent() {
  const auto parent = number_from(limits::kParentVariable);
  if (!parent) return true;
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    std::perror("cannot follow the parent");
    return false;
  }
  if (static_cast<unsigned long long>(::getppid()) != *parent) {
    std::fprintf(stderr, "the host that started this program is gone\n");
    return false;
  }
  return true;
}

// The processor time: SIGXCPU at the bound, SIGKILL one second later.
bool limit_cpu() {
  rlim_t seconds = limits::kCpuSeconds;
  if (auto asked = number_from(limits::kCpuSecondsVariable); asked && *asked < seconds) seconds = *asked;
  struct rlimit current {};
  if (::getrlimit(RLIMIT_CPU, &current) == 0 && current.rlim_max != RLIM_INFINITY)
    seconds = std::min(seconds, current.rlim_max > 0 ? current.rlim_max - 1 : 0);
  const struct rlimit cpu = {seconds, seconds + 1};
  if (::setrlimit(RLIMIT_CPU, &cpu) != 0) {
    std::perror("cannot limit the processor time");
    return false;
  }
  return true;
}

// The address-space cap, and no core file when an allocation beyond it
// aborts or the processor time runs out.
bool limit_resources() {
  const struct rlimit core = {0, 0};
  (void)::setrlimit(RLIMIT_CORE, &core);
  if (!follow_parent() || !limit_cpu()) return false;
  if (!limits::kAddressSpaceCapped) return true;
  rlim_t limit = limits::kAddressSpaceBytes;
  if (auto asked = number_from(limits::kAddressSpaceVariable)) limit = *asked;
  struct rlimit current {};
  if (::getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_max != RLIM_INFINITY)
    limit = std::min(limit, current.rlim_max);
  const struct rlimit address_space = {limit, limit};
  if (::setrlimit(RLIMIT_AS, &address_space) != 0) {
    std::perror("cannot limit the address space");
    return false;
  }
  return true;
}

struct Scaling {
  int size = 0;
  bool refused = false;
};

// The loader knows the declared size and has decoded nothing yet: refuse an
// image above the pixel limit (vector images are drawn at the asked size),
// else fit it into size x size keeping its aspect ratio.
void on_size_prepared(GdkPixbufLoader *loader, int width, int height, gpointer data) {
  auto *scaling = static_cast<Scaling *>(data);
  GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader);
  bool scalable = format != nullptr && gdk_pixbuf_format_is_scalable(format);
  auto pixels = static_cast<std::uint64_t>(std::max(width, 0)) *
                static_cast<std::uint64_t>(std::max(height, 0));
  if (width <= 0 || height <= 0 || (!scalable && pixels > limits::kMaxSourcePixels)) {
    scaling->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);  // a loader told 0 x 0 decodes nothing
    return;
  }
  double box = scaling->size;
  int w = scaling->size, h = scaling->size;
  if (static_cast<double>(height) > static_cast<double>(width)) {
    w = static_cast<int>(0.5 + width * box / height);
  } else {
    h = static_cast<int>(0.5 + height * box / width);
  }
  gdk_pixbuf_loader_set_size(loader, std::max(w, 1), std::max(h, 1));
}

bool write_image_thumbnail(const fs::path &source, int size, const fs::path &target) {
  // The format from the file's first bytes and name; this pass decodes nothing.
  GdkPixbufFormat *format = gdk_pixbuf_get_file_info(source.c_str(), nullptr, nullptr);
  if (format == nullptr) {
    std::fprintf(stderr, "cannot read image: unknown format\n");
    return false;
  }
  gchar *type = gdk_pixbuf_format_get_name(format);
  GError *error = nullptr;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type(type, &error);
  g_free(type);
  if (loader == nullptr) {
    std::fprintf(stderr, "cannot read image: %s\n", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return false;
  }
  Scaling scaling{size};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &scaling);

  // Fed in pieces, as gdk_pixbuf_new_from_file_at_scale does, and no further
  // once the size was refused.
  int read_error = 0;
  bool written = true;
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) read_error = errno;
  while (fd >= 0 && !scaling.refused) {
    guchar buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error = errno;
    if (n <= 0) break;
    if (!gdk_pixbuf_loader_write(loader, buffer, static_cast<gsize>(n), &error)) {
      written = false;
      break;
    }
  }
  if (fd >= 0) ::close(fd);
  bool closed = gdk_pixbuf_loader_close(loader, error == nullptr ? &error : nullptr);
  GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  bool saved = false;
  if (scaling.refused) {
    std::fprintf(stderr, "cannot read image: it declares more than %llu pixels\n",
                 static_cast<unsigned long long>(limits::kMaxSourcePixels));
  } else if (read_error != 0) {
    std::fprintf(stderr, "cannot read image: %s\n", std::strerror(read_error));
  } else if (!written || !closed || pixbuf == nullptr) {
    std::fprintf(stderr, "cannot read image: %s\n", error ? error->message : "unknown error");
  } else {
    saved = gdk_pixbuf_save(pixbuf, target.c_str(), "png", &error, nullptr);
    if (!saved)
      std::fprintf(stderr, "cannot write png: %s\n", error ? error->message : "unknown error");
  }
  if (error) g_error_free(error);
  g_object_unref(loader);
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
      const int failures_before = surface_failures();
      poppler_page_render(page, cr);
      // Whatever poppler could not get memory for is missing from the page,
      // and it says nothing: a page drawn in part is no thumbnail.
      const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS &&
                         cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
                         surface_failures() == failures_before;
      cairo_destroy(cr);
      if (!drawn) {
        std::fprintf(stderr, "cannot draw pdf page\n");
      } else {
        saved = cairo_surface_write_to_png(surface, target.c_str()) == CAIRO_STATUS_SUCCESS;
        if (!saved) std::fprintf(stderr, "cannot write png\n");
      }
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
  if (!limit_resources()) return 1;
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
