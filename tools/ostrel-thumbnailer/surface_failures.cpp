#include "surface_failures.hpp"

#include <cairo.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> failures{0};

using Create = cairo_surface_t *(*)(cairo_format_t, int, int);

Create cairo_create() {
  static const Create create = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "cairo_image_surface_create"));
  return create;
}

}  // namespace

int surface_failures() { return failures.load(); }

// The definition in the program comes before cairo's for every library, so
// poppler's calls pass here too.
extern "C" cairo_surface_t *cairo_image_surface_create(cairo_format_t format, int width, int height) {
  const Create create = cairo_create();
  if (create == nullptr) std::abort();  // no cairo behind this program: a broken build
  cairo_surface_t *surface = create(format, width, height);
  if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) ++failures;
  return surface;
}
