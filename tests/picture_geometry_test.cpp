// Where the 720x400 text picture goes in a window: whole multiples centred
// on black, the 4:3 stretch, and windows too small for the picture.

#include <gtest/gtest.h>

#include "platform/pc/PictureGeometry.h"

namespace torva {
namespace {

// A window's size and where the picture goes in it.
struct WindowCase {
  int width, height;
  PixelRect rect;
};

TEST(PictureGeometryTest, SquarePixelsScaleByWholeMultiples) {
  const WindowCase cases[] = {
      {720, 400, {0, 0, 720, 400}},
      {800, 600, {40, 100, 720, 400}},
      {1439, 799, {359, 199, 720, 400}},      // one pixel short of twice
      {1440, 800, {0, 0, 1440, 800}},
      {1920, 1080, {240, 140, 1440, 800}},
      {2160, 1199, {360, 199, 1440, 800}},    // the height limits the scale
      {3840, 2160, {120, 80, 3600, 2000}},
      {721, 4000, {0, 1800, 720, 400}},       // a tall window
      {600, 400, {0, 33, 600, 333}},          // smaller: 9:5, scaled down
      {720, 300, {90, 0, 540, 300}},
      {0, 0, {}},
      {800, 0, {}},
      {-1, 600, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pictureDestination(c.width, c.height, PictureAspect::squarePixels), c.rect)
        << c.width << "x" << c.height;
  }
}

TEST(PictureGeometryTest, PcMonitorStretchesTo4By3) {
  const WindowCase cases[] = {
      // Whole scales of 3 across and 4 down: 2160x1600, 1.25% off 4:3.
      {2160, 1600, {0, 0, 2160, 1600}},
      {3840, 2160, {840, 280, 2160, 1600}},
      // Without such scales: the largest 4:3 rectangle, centred.
      {1920, 1080, {240, 0, 1440, 1080}},
      {2159, 1600, {13, 0, 2133, 1600}},       // a pixel too narrow for 3 across
      {800, 600, {0, 0, 800, 600}},
      {1000, 600, {100, 0, 800, 600}},
      {640, 800, {0, 160, 640, 480}},
      {720, 400, {93, 0, 533, 400}},
      {0, 600, {}},
  };
  for (const auto& c : cases) {
    const PixelRect r = pictureDestination(c.width, c.height, PictureAspect::pcMonitor);
    EXPECT_EQ(r, c.rect) << c.width << "x" << c.height;
    EXPECT_LE(r.x + r.width, c.width);
    EXPECT_LE(r.y + r.height, c.height);
  }
}

TEST(PictureGeometryTest, FirstWindowSizeIsTheLargestWholeScaleThatFitsWithItsFrame) {
  const struct {
    int usableWidth, usableHeight;
    PictureAspect aspect;
    PixelRect size;
  } cases[] = {
      {1920, 1053, PictureAspect::squarePixels, {0, 0, 1440, 800}},
      {1366, 738, PictureAspect::squarePixels, {0, 0, 720, 400}},
      {2560, 1400, PictureAspect::squarePixels, {0, 0, 2160, 1200}},
      {1440, 864, PictureAspect::squarePixels, {0, 0, 1440, 800}},  // just room for the frame
      {1440, 863, PictureAspect::squarePixels, {0, 0, 720, 400}},
      {640, 480, PictureAspect::squarePixels, {0, 0, 720, 400}},    // never below the picture
      {1920, 1053, PictureAspect::pcMonitor, {0, 0, 1067, 800}},
      {1000, 1053, PictureAspect::pcMonitor, {0, 0, 533, 400}},     // 1067 too wide
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstWindowSize(c.usableWidth, c.usableHeight, c.aspect), c.size)
        << c.usableWidth << "x" << c.usableHeight;
  }
}

}  // namespace
}  // namespace torva
