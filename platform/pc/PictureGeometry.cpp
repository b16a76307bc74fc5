/*
 * Works out, in plain integer arithmetic on sizes, where the picture goes in a window and how big
 * a new window should be. pictureDestination picks a size through squarePixels or pcMonitor, which
 * try whole scales first and fall back to fitShape, then centres the result. Nothing is kept
 * between calls.
 */
#include "platform/pc/PictureGeometry.h"

#include <algorithm>
#include <cmath>

#include "platform/pc/VgaTextPicture.h"

namespace torva {
namespace {

// The largest rectangle of the shape num:den that fits the window.
PixelRect fitShape(int windowWidth, int windowHeight, long num, long den) {
  // Cross-multiplied to compare the shapes without division; the quotients below round down, so
  // the result never exceeds the window.
  if (static_cast<long>(windowWidth) * den <= static_cast<long>(windowHeight) * num) {
    return {0, 0, windowWidth, static_cast<int>(static_cast<long>(windowWidth) * den / num)};
  }
  return {0, 0, static_cast<int>(static_cast<long>(windowHeight) * num / den), windowHeight};
}

PixelRect squarePixels(int windowWidth, int windowHeight) {
  const int scale = std::min(windowWidth / kPictureWidth, windowHeight / kPictureHeight);
  if (scale >= 1) return {0, 0, kPictureWidth * scale, kPictureHeight * scale};
  return fitShape(windowWidth, windowHeight, kPictureWidth, kPictureHeight);
}

PixelRect pcMonitor(int windowWidth, int windowHeight) {
  PixelRect best;
  for (int sx = 1; sx <= windowWidth / kPictureWidth; ++sx) {
    for (int sy = 1; sy <= windowHeight / kPictureHeight; ++sy) {
      // Equals 1.35 * sx / sy, so 3 by 4 is the smallest pair that passes, at 1.0125; a 1920x1200
      // window has none and gets 1600x1200 from fitShape.
      const double aspect = (static_cast<double>(kPictureWidth) * sx * 3) / (static_cast<double>(kPictureHeight) * sy * 4);
      const long area = static_cast<long>(sx) * sy;
      if (std::abs(aspect - 1.0) <= kMonitorAspectTolerance &&
          area > static_cast<long>(best.width / kPictureWidth) * (best.height / kPictureHeight)) {
        best = {0, 0, kPictureWidth * sx, kPictureHeight * sy};
      }
    }
  }
  if (best.width > 0) return best;
  return fitShape(windowWidth, windowHeight, 4, 3);
}

}  // namespace

PixelRect pictureDestination(int windowWidth, int windowHeight, PictureAspect aspect) {
  if (windowWidth <= 0 || windowHeight <= 0) return {};
  PixelRect r = aspect == PictureAspect::squarePixels ? squarePixels(windowWidth, windowHeight)
                                                      : pcMonitor(windowWidth, windowHeight);
  // An odd pixel left over goes to the right or bottom edge.
  r.x = (windowWidth - r.width) / 2;
  r.y = (windowHeight - r.height) / 2;
  return r;
}

PixelRect firstWindowSize(int usableWidth, int usableHeight, PictureAspect aspect) {
  const auto sizeAt = [aspect](int scale) {
    const int height = kPictureHeight * scale;
    // Rounds to the nearest pixel: height 800 gives 3201 / 3 = 1067.
    const int width = aspect == PictureAspect::squarePixels ? kPictureWidth * scale : (height * 4 + 1) / 3;
    return PixelRect{0, 0, width, height};
  };
  // Scale 1 is never tested against the screen, which makes it the minimum even where it does not
  // fit.
  int scale = 1;
  while (true) {
    const PixelRect larger = sizeAt(scale + 1);
    if (larger.width > usableWidth || larger.height > usableHeight - kWindowFrameAllowance) break;
    ++scale;
  }
  return sizeAt(scale);
}

}  // namespace torva
