#pragma once
// Where the text picture goes in a window of any size: scaled by whole
// multiples so that every picture pixel becomes the same block of window
// pixels, centred, the rest black. Stretched, it takes the 4:3 shape the
// PC's monitor gave its 720x400 picture.

namespace torva {

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

enum class PictureAspect {
  squarePixels,  // 720x400 as it is, 9:5
  pcMonitor,     // stretched to 4:3
};

// Whole scales that come this close to 4:3 count as 4:3. Exactly 4:3 needs
// horizontal and vertical scales in the ratio 20:27, which no screen holds;
// 3:4 (2160x1600) is 1.25% too wide, less than a monitor's own adjustment.
inline constexpr double kMonitorAspectTolerance = 0.02;

// The rectangle of the window that the picture is drawn into (nearest-
// neighbour scaling). With square pixels: the largest whole multiple that
// fits, or, in a window smaller than the picture, the largest 9:5 rectangle.
// Stretched: the largest pair of whole horizontal and vertical scales within
// kMonitorAspectTolerance of 4:3 that fits, else the largest 4:3 rectangle.
// Empty for a window without area.
PixelRect pictureDestination(int windowWidth, int windowHeight, PictureAspect aspect);

// Room left for a window manager's title bar and borders when the first
// size of a window is chosen.
inline constexpr int kWindowFrameAllowance = 64;

// The size a window starts with on a screen whose usable area is given:
// the picture at the largest whole scale (for its height, when stretched to
// 4:3) that fits with room for the frame; at least the picture's own size.
PixelRect firstWindowSize(int usableWidth, int usableHeight, PictureAspect aspect);

}  // namespace torva
