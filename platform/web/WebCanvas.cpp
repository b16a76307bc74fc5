/*
 * Keeps two copies of the picture, the pixels the display draws and the RGBA bytes the page takes;
 * show converts just the shown parts from one to the other. resize blanks both and may move their
 * storage, so a pointer got from pixels must be fetched again afterwards.
 */
#include "platform/web/WebCanvas.h"

#include <algorithm>

#include "platform/web/PageImports.h"

namespace torva {
namespace {
constexpr std::uint8_t kOpaque = 0xFF;
}

void WebCanvas::resize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  const auto count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  pixels_.assign(count, 0);
  rgba_.assign(count * 4, 0);
}

CanvasPixels WebCanvas::pixels() {
  if (pixels_.empty()) return {};
  return {pixels_.data(), width_, height_, width_};
}

void WebCanvas::show(std::span<const PixelRect> parts) {
  for (const PixelRect& part : parts) {
    // A part may hang over the edge: x -5 with width 20 on a canvas 100 wide gives 0 to 15.
    const int x0 = std::clamp(part.x, 0, width_), x1 = std::clamp(part.x + part.width, 0, width_);
    const int y0 = std::clamp(part.y, 0, height_), y1 = std::clamp(part.y + part.height, 0, height_);
    if (x0 >= x1 || y0 >= y1) continue;
    for (int y = y0; y < y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
      for (int x = x0; x < x1; ++x) {
        const std::size_t at = row + static_cast<std::size_t>(x);
        const std::uint32_t pixel = pixels_[at];
        std::uint8_t* out = rgba_.data() + at * 4;
        out[0] = static_cast<std::uint8_t>(pixel >> 16);
        out[1] = static_cast<std::uint8_t>(pixel >> 8);
        out[2] = static_cast<std::uint8_t>(pixel);
        // The pixel's top byte holds no alpha, so it is set here: 0x00AA5500 becomes AA 55 00 FF.
        out[3] = kOpaque;
      }
    }
    torva_canvas_show(rgba_.data(), width_, height_, x0, y0, x1 - x0, y1 - y0);
  }
}

}  // namespace torva
