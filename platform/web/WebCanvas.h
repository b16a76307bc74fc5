#pragma once
// The page's canvas as the picture display's pixels. The display draws
// 0x00RRGGBB pixels here; what it shows is turned into the canvas's RGBA
// bytes, only in the rectangles shown, and put on the canvas by the page.
// The canvas's backing store is sized by the page in device pixels, so that
// the display's whole-multiple scaling stays crisp at any devicePixelRatio.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/pc/PictureDisplay.h"

namespace torva {

class WebCanvas final : public PixelCanvas {
 public:
  // The canvas's size in device pixels, from the page.
  void resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

  CanvasPixels pixels() override;
  void show(std::span<const PixelRect> parts) override;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
  std::vector<std::uint8_t> rgba_;
};

}  // namespace torva
