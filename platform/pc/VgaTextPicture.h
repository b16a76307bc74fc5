#pragma once
// The text screen as the VGA drew it in its 80x25 colour text mode: cells of
// 9 by 16 pixels from the PC font, the 16 colours of the text palette, the
// blink of attribute bit 7 and the blinking cursor mark. Pure computation
// from the frame, the font and the time since the display started.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/interface/Display.h"
#include "platform/interface/Time.h"
#include "platform/interface/TextColors.h"
#include "platform/pc/PsfFont.h"

namespace torva {

inline constexpr int kCellWidth = 9;
inline constexpr int kCellHeight = 16;
inline constexpr int kPictureWidth = kScreenColumns * kCellWidth;  // 720
inline constexpr int kPictureHeight = kScreenRows * kCellHeight;   // 400

// Which blinking parts show in a display frame. The VGA counts its frames
// (70 a second): blinking text shows for 16 frames and hides for 16, the
// cursor mark shows for 8 and hides for 8; both show from the first frame.
struct BlinkPhase {
  bool textShown = true;
  bool cursorShown = true;
  friend bool operator==(const BlinkPhase&, const BlinkPhase&) = default;
};

inline constexpr int kDisplayFramesPerSecond = 70;
inline constexpr int kCursorBlinkFrames = 8;  // on for 8 frames, off for 8
inline constexpr int kTextBlinkFrames = 16;   // on for 16 frames, off for 16

BlinkPhase blinkPhaseAt(PitTime sinceStart);

// The first moment after `sinceStart` at which either blink phase changes.
PitTime nextBlinkChange(PitTime sinceStart);

// The shape the picture draws for a cursor shape. The terminal's own cursor
// (CursorShape::original) has no counterpart on the VGA: it is an underline.
CursorShape drawnCursorShape(CursorShape shape);

// The picture of the whole screen, kPictureWidth x kPictureHeight pixels of
// 0x00RRGGBB row by row from the top left, and what it was last drawn from,
// so that a window redraws only when something it shows has changed.
class VgaTextPicture {
 public:
  // Draws with `font`, which it keeps by reference; its glyphs must be
  // kCellHeight lines high (std::invalid_argument otherwise).
  explicit VgaTextPicture(const PsfFont& font);

  // Whether drawing `frame` in `phase` would give other pixels than the last
  // draw: a changed cell, a moved or reshaped cursor mark, or a blink phase
  // that something on the screen shows. True before the first draw and after
  // invalidate.
  bool differs(const ScreenFrame& frame, BlinkPhase phase) const;

  // Brings the pixels in step with the frame; only what changed is drawn.
  // Returns the text rows whose pixels it drew: bit r - 1 for row r.
  std::uint32_t draw(const ScreenFrame& frame, BlinkPhase phase);

  // Forgets what was drawn: the next draw draws every cell (for a window
  // whose copy of the picture was lost).
  void invalidate() { drawn_ = false; }

  const std::vector<std::uint32_t>& pixels() const { return pixels_; }
  std::uint32_t pixel(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y) * kPictureWidth + static_cast<std::size_t>(x)];
  }

 private:
  // How one cell is drawn: where, its glyph and its colours.
  struct CellPen {
    int left;             // the cell's first pixel column
    std::uint8_t code;
    unsigned ninthMask;   // 1: the 9th column repeats the 8th
    std::uint32_t background;
    std::uint32_t ink;    // foreground XOR background
  };
  CellPen penFor(int column, std::uint8_t code, std::uint8_t attribute, bool textShown) const;
  void drawRow(int row, std::span<const CellPen> pens);

  const PsfFont& font_;
  std::array<bool, PsfFont::kGlyphCount> inked_{};  // glyphs with at least one pixel
  std::vector<std::uint32_t> pixels_;

  bool drawn_ = false;
  ScreenFrame frame_;  // what the pixels show, once drawn_
  BlinkPhase phase_{};
};

}  // namespace torva
