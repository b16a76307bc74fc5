#pragma once
// Turns what the terminal shows into the next frame of the grid, in few
// bytes: the cells that changed, in runs; a run of one character as one
// repeat where the terminal repeats; the whole screen cleared first when
// that leaves clearly less to write; a scroll of the text window (rows 1 to
// 24) sent as a scroll. Pure: no terminal is touched, so a test can
// drive it with frames alone.

#include <array>
#include <cstdint>
#include <string>

#include "platform/interface/Display.h"
#include "platform/terminal/TerminalCapabilities.h"

namespace torva {

// What the terminal shows, as far as the encoder knows it.
struct ShownScreen {
  // A cell is the glyph shifted left by 8 and the attribute; a blank keeps
  // only its background, since that is all it shows.
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
  using Cells = std::array<std::uint32_t, kScreenRows * kScreenColumns>;

  struct Pen {
    int foreground = -1;  // PC colour, or -1: the terminal's default
    int background = -1;
    bool blink = false;
  };

  Cells cells;
  int row = 0;     // the terminal's cursor, 1..25; 0 unknown
  int column = 0;  // 1..80; 0 unknown (also right after column 80)
  Pen pen;
  int cursorStyle = -1;    // DECSCUSR value last sent, -1 unknown
  int cursorVisible = -1;  // 0 hidden, 1 shown, -1 unknown

  ShownScreen() { forget(); }
  // Nothing known but the pen, which is the terminal's default: for right
  // after the colours were reset (SGR 0), by a clear or at the start.
  void forget();
};

// A set of the grid's rows: bit r - 1 for row r.
using RowSet = std::uint32_t;
inline constexpr RowSet kAllRows = (RowSet{1} << kScreenRows) - 1;
constexpr RowSet rowBit(int row) { return RowSet{1} << (row - 1); }

class FrameEncoder {
 public:
  explicit FrameEncoder(TerminalCapabilities caps) : caps_(caps) {}

  // Appends to `out` the bytes that make a terminal of `size` that shows
  // `shown` show `next`, and updates `shown` to match. The grid sits at the
  // top left; nothing outside it is touched. Only the rows in `changed` are
  // looked at: the caller knows that `shown` already shows the others as
  // `next` has them (all rows after `shown` was forgotten).
  void encode(ShownScreen& shown, const ScreenFrame& next, TerminalSize size, std::string& out,
              RowSet changed = kAllRows) const;

  // The cell as the encoder tracks it (see ShownScreen).
  std::uint32_t cellKey(std::uint8_t code, std::uint8_t attribute) const;
  const TerminalCapabilities& capabilities() const { return caps_; }

 private:
  TerminalCapabilities caps_;
};

}  // namespace torva
