#pragma once
// The text display in a window: the VGA text picture (VgaTextPicture) scaled
// into the window's pixels (PictureGeometry), its blink running on the
// display's own clock, and the console bell as a short flash of the picture
// in inverted colours (a tone would join the game's sound queue, which the
// bell must not touch, and a window has no bell of its own that every window
// system sounds).
//
// Only what changed is drawn and handed to the screen: a present that
// changes no pixel, and a blink change that nothing on the screen shows,
// cost nothing; a changed cell or a blinking cursor mark costs the text rows
// it lies on. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/interface/Display.h"
#include "platform/interface/Time.h"
#include "platform/pc/PsfFont.h"
#include "platform/pc/VgaTextPicture.h"
#include "platform/pc/PictureGeometry.h"

namespace torva {

// The pixels of a window, 0x00RRGGBB, row by row from the top left.
struct CanvasPixels {
  std::uint32_t* data = nullptr;  // none while the window has no pixels
  int width = 0;
  int height = 0;
  int pitch = 0;  // pixels from the start of one row to the next
};

// What the display draws on.
class PixelCanvas {
 public:
  virtual ~PixelCanvas() = default;
  // The window's pixels now, to draw into.
  virtual CanvasPixels pixels() = 0;
  // Puts these parts of the pixels on the screen.
  virtual void show(std::span<const PixelRect> parts) = 0;
};

class PictureDisplay final : public DisplayDevice {
 public:
  // The monotonic clock, in PIT periods.
  using Clock = std::function<PitTime()>;

  // The bell's flash, and the shortest time from one bell to the next: a
  // run of refused keys flashes once.
  static constexpr PitTime kBellFlash = pitFromMilliseconds(50);
  static constexpr PitTime kBellInterval = pitFromMilliseconds(100);

  // Draws with `font` (16-line glyphs) into `canvas`; both are kept by
  // reference. The blink starts with the display.
  PictureDisplay(const PsfFont& font, PixelCanvas& canvas, PictureAspect aspect, Clock clock);

  std::string_view name() const override { return "picture display"; }
  void present(const ScreenFrame& frame) override;
  void ringBell() override;

  // The next moment at which the picture changes by itself (a blink phase
  // that something on the screen shows, the end of the bell's flash), or
  // kForever. The window's wait ends there and calls update().
  PitTime nextChange() const;
  // Draws what has changed by itself by now.
  void update();
  // The window has a new size, or new pixels: everything is drawn again.
  void canvasChanged();
  // The window was uncovered: its pixels are put on the screen again.
  void exposed();

  // Where the picture lies in the window, as last drawn.
  PixelRect pictureArea() const { return area_; }
  // How many times pixels were handed to the screen.
  std::uint64_t shows() const { return shows_; }

 private:
  void render(bool everything);
  void scaleRows(const CanvasPixels& canvas, int firstRow, int lastRow, std::uint32_t invert);
  void fillLetterbox(const CanvasPixels& canvas);
  void show(std::span<const PixelRect> parts);

  PixelCanvas& canvas_;
  VgaTextPicture picture_;
  PictureAspect aspect_;
  Clock clock_;
  PitTime start_;

  // The frame to show, kept for the blink: at first the screen as the
  // program finds it, blanks in grey on black.
  ScreenFrame frame_{.cursorShape = CursorShape::hidden};

  // What the window shows.
  int canvasWidth_ = -1;
  int canvasHeight_ = -1;
  PixelRect area_;
  std::vector<int> sourceColumn_;  // the picture column of each column of area_
  bool drawnAll_ = false;          // the window has been drawn whole since its last change
  bool blinks_ = false;            // something shown blinks
  PitTime drawnAt_ = 0;            // when the blink phase shown was drawn
  bool flashShown_ = false;
  PitTime flashEnd_ = 0;
  std::optional<PitTime> lastBell_;
  std::uint64_t shows_ = 0;
};

}  // namespace torva
