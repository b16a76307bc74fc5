#pragma once
// The text display: shows the 80x25 grid of character and attribute bytes
// and the cursor mark, and sounds the console bell.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/interface/Driver.h"
#include "platform/interface/TextColors.h"

namespace torva {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenBytes = kScreenRows * kScreenColumns * 2;

// Row by row from the top left; each cell is the character code (code page
// 437), then the attribute (bits 0-3 foreground, 4-6 background, 7 blink).
using ScreenCells = std::array<std::uint8_t, kScreenBytes>;

// The index of the character byte of a cell (row 1..25, column 1..80).
constexpr std::size_t cellOffset(int row, int column) {
  return static_cast<std::size_t>(((row - 1) * kScreenColumns + (column - 1)) * 2);
}

// Every cell a blank in `attribute`.
constexpr ScreenCells blankScreenCells(std::uint8_t attribute) {
  ScreenCells cells{};
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = attribute;
  }
  return cells;
}

enum class CursorShape : std::uint8_t {
  hidden,
  underline,
  halfBlock,
  original,  // the terminal's own cursor as it was when the program started
};

// What the display shows: the cells and the cursor mark.
struct ScreenFrame {
  ScreenCells cells = blankScreenCells(kPlainAttribute);  // as a PC starts
  int cursorRow = 1;     // 1..25
  int cursorColumn = 1;  // 1..80 (the screen shows a pending column 81 at 80)
  CursorShape cursorShape = CursorShape::original;

  friend bool operator==(const ScreenFrame&, const ScreenFrame&) = default;
};

class DisplayDevice : public Driver {
 public:
  // Takes the frame to show. A display may draw it at once, or keep the
  // latest frame for its next flush.
  virtual void present(const ScreenFrame& frame) = 0;
  // Puts what was presented on the display now. The machine calls it before
  // every wait and at the end; the console calls it where the screen must
  // be seen although the program goes on without waiting (a loaded picture).
  virtual void flush() {}
  virtual void ringBell() = 0;
};

}  // namespace torva
