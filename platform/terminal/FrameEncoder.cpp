#include "platform/terminal/FrameEncoder.h"

#include <algorithm>
#include <bit>

#include "platform/interface/Cp437.h"
#include "platform/interface/TextColors.h"

namespace torva {
namespace {

using Cells = ShownScreen::Cells;

// Rows 1 to 24 are the text window, which scrolls; row 25 never does.
constexpr int kWindowRows = kScreenRows - 1;
// A blank tail of at least this many changed cells is erased in one
// sequence (3 to 5 bytes) rather than written cell by cell.
constexpr int kEraseAtLeast = 4;
// Unchanged cells between the cursor and the next change are written again,
// rather than moved over, when there are at most this many.
constexpr int kGapAtMost = 4;
// What a scroll costs, in cells written: the scroll region set and reset,
// the delete-line and a move afterwards.
constexpr int kScrollCost = 24;

struct Rgb {
  int r, g, b;
};

// A colour of the PC text palette.
constexpr Rgb pcColour(int colour) {
  const std::uint32_t rgb = kTextPalette[static_cast<std::size_t>(colour)];
  return {static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF)};
}

// The RGB of entries 16-255 of the xterm 256-colour palette: a 6x6x6 cube and
// a ramp of 24 greys. Entries 0-15 are left out: terminals theme them.
Rgb paletteEntry(int index) {
  if (index >= 232) {
    const int v = 8 + 10 * (index - 232);
    return {v, v, v};
  }
  const int i = index - 16;
  const auto level = [](int n) { return n == 0 ? 0 : 55 + 40 * n; };
  return {level(i / 36), level((i / 6) % 6), level(i % 6)};
}

std::array<int, 16> nearestEntries() {
  std::array<int, 16> result{};
  for (int colour = 0; colour < 16; ++colour) {
    const Rgb want = pcColour(colour);
    int best = 16;
    long bestDistance = -1;
    for (int index = 16; index < 256; ++index) {
      const Rgb have = paletteEntry(index);
      const long distance = (have.r - want.r) * (have.r - want.r) +
                            (have.g - want.g) * (have.g - want.g) +
                            (have.b - want.b) * (have.b - want.b);
      if (bestDistance < 0 || distance < bestDistance) {
        bestDistance = distance;
        best = index;
      }
    }
    result[static_cast<std::size_t>(colour)] = best;
  }
  return result;
}

const std::array<int, 16>& entry256() {
  static const std::array<int, 16> table = nearestEntries();
  return table;
}

// The PC's colour bits are blue, green, red from bit 0; ANSI's are red,
// green, blue.
int ansiColour(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

void appendNumber(std::string& out, int n) { out += std::to_string(n); }

void appendColour(std::string& out, TerminalColors mode, int colour, bool background) {
  const Rgb rgb = pcColour(colour);
  switch (mode) {
    case TerminalColors::trueColor:
      out += background ? "48;2;" : "38;2;";
      appendNumber(out, rgb.r);
      out += ';';
      appendNumber(out, rgb.g);
      out += ';';
      appendNumber(out, rgb.b);
      break;
    case TerminalColors::palette256:
      out += background ? "48;5;" : "38;5;";
      appendNumber(out, entry256()[static_cast<std::size_t>(colour)]);
      break;
    case TerminalColors::ansi16:
      if (background) {
        appendNumber(out, 40 + ansiColour(colour & 7));
      } else {
        appendNumber(out, ((colour & 8) ? 90 : 30) + ansiColour(colour & 7));
      }
      break;
  }
}

// "\e[" n letter, with the count left out when it is 1: a relative move,
// a repeat.
std::string countedSequence(int n, char letter) {
  std::string s = "\x1b[";
  if (n != 1) appendNumber(s, n);
  s += letter;
  return s;
}

// Moves along a row whose cursor column may be unknown (0).
std::string horizontalMove(int from, int to) {
  if (from == to) return {};
  std::string best = (to == 1) ? std::string("\r") : "\r" + countedSequence(to - 1, 'C');
  const auto consider = [&best](std::string s) {
    if (s.size() < best.size()) best = std::move(s);
  };
  if (to != 1) {
    std::string cha = "\x1b[";
    appendNumber(cha, to);
    cha += 'G';
    consider(std::move(cha));
  }
  if (from != 0) {
    if (to > from) consider(countedSequence(to - from, 'C'));
    if (to < from) {
      consider(countedSequence(from - to, 'D'));
      if (from - to <= 3) consider(std::string(static_cast<std::size_t>(from - to), '\b'));
    }
  }
  return best;
}

std::string absoluteMove(int row, int column) {
  std::string s = "\x1b[";
  if (row != 1) appendNumber(s, row);
  if (column != 1) {
    s += ';';
    appendNumber(s, column);
  }
  s += 'H';
  return s;
}

bool isBlank(std::uint32_t key) { return (key >> 8) == 32; }
int backgroundOf(std::uint32_t key) { return static_cast<int>((key >> 4) & 7); }
std::uint32_t blankKey(int background) { return (32u << 8) | static_cast<std::uint32_t>(background << 4); }

constexpr std::size_t index(int row, int column) {
  return static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1));
}

std::uint64_t rowHash(const Cells& cells, int row) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (int column = 1; column <= kScreenColumns; ++column) {
    hash = (hash ^ cells[index(row, column)]) * 1099511628211ull;
  }
  return hash;
}

// One frame's worth of output: works on the shown screen in place.
class Encoding {
 public:
  Encoding(const TerminalCapabilities& caps, TerminalSize size, ShownScreen& shown, const Cells& target,
           std::string& out)
      : caps_(caps), size_(size), shown_(shown), target_(target), out_(out) {}

  void scrollWindow();
  void clearFirst();
  void writeRows(RowSet rows);
  void placeCursor(const ScreenFrame& next);

 private:
  std::uint32_t scrolledInCell() const;
  int differingCells(int shift) const;
  int scrollAmount() const;
  void writeRow(int row);
  int changedFrom(int row, int column) const;
  int repeatAfter(int row, int column, int tail);
  void eraseTail(int row, int column);
  void reach(int row, int column);
  bool penFits(std::uint32_t key) const;
  void appendGlyph(std::string& out, std::uint32_t key) const;
  void putCell(std::uint32_t key);
  void setPen(std::uint32_t attribute, bool blankOnly);
  void setBackground(int background);
  std::string moveBytes(int row, int column) const;
  void moveTo(int row, int column);
  bool fullWidth() const { return size_.columns == kScreenColumns; }

  const TerminalCapabilities& caps_;
  TerminalSize size_;
  ShownScreen& shown_;
  const Cells& target_;
  std::string& out_;
  RowSet moved_ = 0;  // rows a scroll or a clear changed on the terminal
};

// A row the scroll brings in: on a terminal that erases with the background,
// as wide as the grid, a blank of the background the scroll is sent with
// (the one the grid's new bottom row ends in). Elsewhere the terminal's own
// default, which no cell of the grid is: such rows are written afterwards.
std::uint32_t Encoding::scrolledInCell() const {
  if (!caps_.backColorErase || !fullWidth()) return ShownScreen::kUnknown;
  return blankKey(backgroundOf(target_[index(kWindowRows, kScreenColumns)]));
}

// The cells of the window that would still differ after scrolling it up by
// `shift` rows.
int Encoding::differingCells(int shift) const {
  const std::uint32_t scrolledIn = scrolledInCell();
  int differing = 0;
  for (int row = 1; row <= kWindowRows; ++row) {
    const int source = row + shift;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const std::uint32_t was = source <= kWindowRows ? shown_.cells[index(source, column)] : scrolledIn;
      if (was != target_[index(row, column)]) ++differing;
    }
  }
  return differing;
}

// The rows that match by hash pick the likeliest scroll; it is taken when it
// leaves fewer cells to write than it costs.
int Encoding::scrollAmount() const {
  std::array<std::uint64_t, kWindowRows> was{};
  std::array<std::uint64_t, kWindowRows> want{};
  for (int row = 1; row <= kWindowRows; ++row) {
    was[static_cast<std::size_t>(row - 1)] = rowHash(shown_.cells, row);
    want[static_cast<std::size_t>(row - 1)] = rowHash(target_, row);
  }
  const auto matches = [&](int shift) {
    int n = 0;
    for (int row = 1; row + shift <= kWindowRows; ++row) {
      if (want[static_cast<std::size_t>(row - 1)] == was[static_cast<std::size_t>(row + shift - 1)]) ++n;
    }
    return n;
  };
  int best = 0;
  int bestMatches = matches(0);
  for (int shift = 1; shift < kWindowRows; ++shift) {
    const int n = matches(shift);
    if (n > bestMatches) {
      best = shift;
      bestMatches = n;
    }
  }
  if (best == 0 || differingCells(best) + kScrollCost >= differingCells(0)) return 0;
  return best;
}

void Encoding::scrollWindow() {
  const int shift = scrollAmount();
  if (shift == 0) return;
  const std::uint32_t scrolledIn = scrolledInCell();
  // The rows come in with the pen's background where the terminal erases
  // with it: the grid's, or the default on a terminal wider than the grid,
  // so that nothing right of the grid is coloured.
  if (caps_.backColorErase) setBackground(fullWidth() ? backgroundOf(scrolledIn) : -1);
  out_ += "\x1b[1;24r\x1b[H";
  out_ += countedSequence(shift, 'M');
  out_ += "\x1b[r";
  const auto from = shown_.cells.begin() + static_cast<std::ptrdiff_t>(index(1 + shift, 1));
  const auto end = shown_.cells.begin() + static_cast<std::ptrdiff_t>(index(kWindowRows + 1, 1));
  const auto rest = std::copy(from, end, shown_.cells.begin());
  std::fill(rest, end, scrolledIn);
  moved_ |= rowBit(kWindowRows + 1) - 1;
  // Setting the region moves the cursor home; not every terminal is trusted
  // to, so the next move is an absolute one.
  shown_.row = 0;
  shown_.column = 0;
}

// Where the terminal erases with the background and is just the grid, a
// screen that is mostly one blank is cleared first, when that leaves at
// most three quarters of the changed cells to write.
void Encoding::clearFirst() {
  if (!caps_.backColorErase || size_ != TerminalSize{kScreenColumns, kScreenRows}) return;
  std::array<int, 8> blanks{};
  for (std::uint32_t key : target_) {
    if (isBlank(key)) ++blanks[static_cast<std::size_t>(backgroundOf(key))];
  }
  const int background = static_cast<int>(std::max_element(blanks.begin(), blanks.end()) - blanks.begin());
  const std::uint32_t blank = blankKey(background);
  int changed = 0;
  int left = 0;
  for (std::size_t i = 0; i < target_.size(); ++i) {
    if (target_[i] != shown_.cells[i]) ++changed;
    if (target_[i] != blank) ++left;
  }
  if (changed < kScreenColumns || 4 * left > 3 * changed) return;
  setBackground(background);
  out_ += "\x1b[2J";
  shown_.cells.fill(blank);
  moved_ = kAllRows;
}

// The rows the target changed, and every row that a scroll or a clear has
// changed on the terminal.
void Encoding::writeRows(RowSet rows) {
  rows |= moved_;
  for (int row = 1; row <= kScreenRows; ++row) {
    if ((rows & rowBit(row)) != 0) writeRow(row);
  }
}

void Encoding::writeRow(int row) {
  // From `tail` on the row is one blank, which an erase can draw.
  int tail = kScreenColumns + 1;
  const std::uint32_t last = target_[index(row, kScreenColumns)];
  if (caps_.backColorErase && isBlank(last)) {
    tail = kScreenColumns;
    while (tail > 1 && target_[index(row, tail - 1)] == last) --tail;
  }
  for (int column = 1; column <= kScreenColumns; ++column) {
    const std::uint32_t key = target_[index(row, column)];
    if (shown_.cells[index(row, column)] == key) continue;
    if (column >= tail && changedFrom(row, column) >= kEraseAtLeast) {
      eraseTail(row, column);
      return;
    }
    reach(row, column);
    putCell(key);
    shown_.cells[index(row, column)] = key;
    column += repeatAfter(row, column, tail);
  }
}

// Right after the cell at `column` was written: the changed cells that
// follow it with the same look (up to the erasable tail) as one repeat of
// it, where the terminal repeats and that is shorter. Returns how many.
int Encoding::repeatAfter(int row, int column, int tail) {
  if (!caps_.repeat || shown_.column == 0) return 0;
  const std::uint32_t key = target_[index(row, column)];
  int count = 0;
  for (int c = column + 1; c < tail && c <= kScreenColumns; ++c) {
    if (target_[index(row, c)] != key || shown_.cells[index(row, c)] == key) break;
    ++count;
  }
  // Some terminals (libvterm) take a repeat that ends one column before
  // their last as ending in the last: such a run stops a cell sooner.
  if (count > 0 && column + count == size_.columns - 1) --count;
  if (count == 0) return 0;
  std::string glyph;
  appendGlyph(glyph, key);
  const std::string repeat = countedSequence(count, 'b');
  if (repeat.size() >= glyph.size() * static_cast<std::size_t>(count)) return 0;
  out_ += repeat;
  for (int c = column + 1; c <= column + count; ++c) shown_.cells[index(row, c)] = key;
  // A repeat that ends in the last column leaves a pending wrap there.
  const int last = column + count;
  shown_.column = last >= kScreenColumns ? 0 : last + 1;
  return count;
}

int Encoding::changedFrom(int row, int column) const {
  int n = 0;
  for (int c = column; c <= kScreenColumns; ++c) {
    if (shown_.cells[index(row, c)] != target_[index(row, c)]) ++n;
  }
  return n;
}

// Erases from `column` to the end of the grid's row; the cursor stays.
void Encoding::eraseTail(int row, int column) {
  const std::uint32_t blank = target_[index(row, kScreenColumns)];
  moveTo(row, column);
  setBackground(backgroundOf(blank));
  // On a wider terminal only the grid's part of the row is erased.
  out_ += fullWidth() ? std::string("\x1b[K") : countedSequence(kScreenColumns + 1 - column, 'X');
  for (int c = column; c <= kScreenColumns; ++c) shown_.cells[index(row, c)] = blank;
}

// Brings the cursor to the cell: a few unchanged cells just before it are
// written again when they need no pen change and that is shorter than a move.
void Encoding::reach(int row, int column) {
  const int gap = column - shown_.column;
  if (shown_.row == row && shown_.column != 0 && gap > 0 && gap <= kGapAtMost) {
    std::string through;
    bool fits = true;
    for (int c = shown_.column; c < column && fits; ++c) {
      const std::uint32_t key = target_[index(row, c)];
      fits = penFits(key);
      appendGlyph(through, key);
    }
    if (fits && through.size() < moveBytes(row, column).size()) {
      out_ += through;
      shown_.column = column;
      return;
    }
  }
  moveTo(row, column);
}

bool Encoding::penFits(std::uint32_t key) const {
  const ShownScreen::Pen& pen = shown_.pen;
  if (pen.background != backgroundOf(key)) return false;
  if (isBlank(key)) return true;
  return pen.foreground == static_cast<int>(key & 15) && pen.blink == ((key & 0x80) != 0);
}

void Encoding::appendGlyph(std::string& out, std::uint32_t key) const {
  const auto glyph = static_cast<std::uint8_t>(key >> 8);
  if (caps_.utf8) {
    appendUtf8(out, cp437ToUnicode(glyph));
  } else {
    out += static_cast<char>(glyph);
  }
}

void Encoding::putCell(std::uint32_t key) {
  setPen(key & 0xFF, isBlank(key));
  appendGlyph(out_, key);
  // After the last column the terminal holds a pending wrap (or sits past
  // the grid on a wider terminal): only absolute horizontal moves are safe.
  shown_.column = (shown_.column == kScreenColumns || shown_.column == 0) ? 0 : shown_.column + 1;
}

void Encoding::setPen(std::uint32_t attribute, bool blankOnly) {
  ShownScreen::Pen& pen = shown_.pen;
  const int foreground = static_cast<int>(attribute & 15);
  const int background = static_cast<int>((attribute >> 4) & 7);
  const bool blink = (attribute & 0x80) != 0;
  std::string params;
  const auto add = [&params](const auto& append) {
    if (!params.empty()) params += ';';
    append();
  };
  if (!blankOnly && pen.foreground != foreground) {
    add([&] { appendColour(params, caps_.colors, foreground, false); });
    pen.foreground = foreground;
  }
  if (pen.background != background) {
    add([&] { appendColour(params, caps_.colors, background, true); });
    pen.background = background;
  }
  if (!blankOnly && pen.blink != blink) {
    add([&] { params += blink ? "5" : "25"; });
    pen.blink = blink;
  }
  if (params.empty()) return;
  out_ += "\x1b[";
  out_ += params;
  out_ += 'm';
}

// -1: the terminal's default background.
void Encoding::setBackground(int background) {
  if (shown_.pen.background == background) return;
  out_ += "\x1b[";
  if (background < 0) {
    out_ += "49";
  } else {
    appendColour(out_, caps_.colors, background, true);
  }
  out_ += 'm';
  shown_.pen.background = background;
}

std::string Encoding::moveBytes(int row, int column) const {
  if (shown_.row == row && shown_.column == column) return {};
  std::string best = absoluteMove(row, column);
  const auto consider = [&best](std::string s) {
    if (s.size() < best.size()) best = std::move(s);
  };
  if (shown_.row == row) {
    consider(horizontalMove(shown_.column, column));
  } else if (shown_.row != 0) {
    if (row == shown_.row + 1) consider("\r\n" + horizontalMove(1, column));
    const std::string vertical =
        row > shown_.row ? countedSequence(row - shown_.row, 'B') : countedSequence(shown_.row - row, 'A');
    consider(vertical + horizontalMove(shown_.column, column));
  }
  return best;
}

void Encoding::moveTo(int row, int column) {
  out_ += moveBytes(row, column);
  shown_.row = row;
  shown_.column = column;
}

void Encoding::placeCursor(const ScreenFrame& next) {
  if (next.cursorShape == CursorShape::hidden) {
    if (shown_.cursorVisible != 0) out_ += "\x1b[?25l";
    shown_.cursorVisible = 0;
    return;
  }
  moveTo(std::clamp(next.cursorRow, 1, kScreenRows), std::clamp(next.cursorColumn, 1, kScreenColumns));
  int style = 0;                                                    // the terminal's own
  if (next.cursorShape == CursorShape::underline) style = 4;       // steady underline
  if (next.cursorShape == CursorShape::halfBlock) style = 2;       // steady block
  if (shown_.cursorStyle != style) {
    out_ += "\x1b[";
    appendNumber(out_, style);
    out_ += " q";
    shown_.cursorStyle = style;
  }
  if (shown_.cursorVisible != 1) out_ += "\x1b[?25h";
  shown_.cursorVisible = 1;
}

}  // namespace

void ShownScreen::forget() {
  cells.fill(kUnknown);
  row = 0;
  column = 0;
  pen = Pen{};
  cursorStyle = -1;
  cursorVisible = -1;
}

std::uint32_t FrameEncoder::cellKey(std::uint8_t code, std::uint8_t attribute) const {
  std::uint32_t glyph = code;
  if (caps_.utf8) {
    if (code == 0) glyph = 32;
  } else {
    glyph = static_cast<unsigned char>(cp437ToAscii(code));
  }
  // A blank shows only its background.
  if (glyph == 32) attribute &= 0x70;
  return (glyph << 8) | attribute;
}

void FrameEncoder::encode(ShownScreen& shown, const ScreenFrame& next, TerminalSize size, std::string& out,
                          RowSet changed) const {
  // The rows left out are shown as they should be already.
  Cells target = shown.cells;
  for (int row = 1; row <= kScreenRows; ++row) {
    if ((changed & rowBit(row)) == 0) continue;
    for (std::size_t i = index(row, 1); i < index(row + 1, 1); ++i) {
      target[i] = cellKey(next.cells[2 * i], next.cells[2 * i + 1]);
    }
  }
  Encoding encoding(caps_, size, shown, target, out);
  // A scroll, or a clear, leaves fewer cells to write only where most of
  // the screen changed; a change of one row is written as it is.
  if (std::popcount(changed) > 1) {
    encoding.scrollWindow();
    encoding.clearFirst();
  }
  encoding.writeRows(changed);
  encoding.placeCursor(next);
}

}  // namespace torva
