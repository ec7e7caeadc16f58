#include "app/config/default_window_icon.hpp"

#include <array>
#include <cstdint>

namespace ostrel::app_config {
namespace {

constexpr std::uint32_t kSide = 32;

// A filled disc in the product colour with a soft edge, drawn at compile time so
// the pixels live in read-only data.
constexpr std::array<std::uint8_t, kSide * kSide * 4> draw_icon() {
  std::array<std::uint8_t, kSide * kSide * 4> px{};
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const int dx = 2 * static_cast<int>(x) - 31, dy = 2 * static_cast<int>(y) - 31;
      const int d2 = dx * dx + dy * dy;  // in half-pixel units squared
      const int outer = 30 * 30, inner = 28 * 28;
      std::uint8_t alpha = 0;
      if (d2 <= inner)
        alpha = 255;
      else if (d2 < outer)
        alpha = static_cast<std::uint8_t>(255 * (outer - d2) / (outer - inner));
      const std::size_t i = 4 * (y * kSide + x);
      px[i] = 0x2b;
      px[i + 1] = 0x6c;
      px[i + 2] = 0xb0;
      px[i + 3] = alpha;
    }
  }
  return px;
}

constexpr auto kPixels = draw_icon();

}  // namespace

WindowIcon default_window_icon() { return WindowIcon{kPixels, kSide, kSide}; }

}  // namespace ostrel::app_config
