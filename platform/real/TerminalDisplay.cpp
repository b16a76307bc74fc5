/*
 * Turns a frame of character and attribute bytes into terminal escape sequences, sending only what
 * differs from what the terminal is believed to show. present and redraw both lead to draw, which
 * picks between the first scroll, a full repaint, the too-small message and a plain difference.
 * encodeFrame and encodeRow then try alternative encodings on copies of the state and keep the
 * shorter bytes with the state that goes with them. shown_ (cell keys) and head_ (cursor and pen)
 * describe the screen only while valid_ holds, and writeOut withdraws it when output is cut off.
 */
#include "platform/real/TerminalDisplay.h"

#include <errno.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/Cp437.h"

namespace torva {
namespace {

constexpr int kCells = kScreenRows * kScreenColumns;

struct Rgb {
  int r, g, b;
};

// Indexed by the colour number in an attribute. Entry 6 is a brown, not the dark yellow (AA, AA,
// 00) that the pattern of its neighbours would give.
constexpr std::array<Rgb, 16> kPalette = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// The RGB of entries 16-255 of the xterm 256-colour palette: a 6x6x6 cube and
// a ramp of 24 greys. Entries 0-15 are left out: terminals theme them.
Rgb paletteEntry(int index) {
  // The grey ramp runs from 8 at index 232 to 238 at index 255, so it holds neither pure black nor
  // pure white; those come from the cube.
  if (index >= 232) {
    const int v = 8 + 10 * (index - 232);
    return {v, v, v};
  }
  // The cube index is 36r + 6g + b, with levels 0, 95, 135, 175, 215 and 255. Index 124 gives 108,
  // so r is 3 and g and b are 0: (175, 0, 0).
  const int i = index - 16;
  const auto level = [](int n) { return n == 0 ? 0 : 55 + 40 * n; };
  return {level(i / 36), level((i / 6) % 6), level(i % 6)};
}

// Picks the entry with the least squared RGB distance; on a tie the lower index stays. Colour 4
// (170, 0, 0) becomes 124, at distance 25. Colour 7 (170, 170, 170) becomes grey 248, which is 168
// in each channel and so at distance 12, against 75 for the cube's (175, 175, 175).
std::array<int, 16> nearestEntries() {
  std::array<int, 16> result{};
  for (int colour = 0; colour < 16; ++colour) {
    const Rgb want = kPalette[static_cast<std::size_t>(colour)];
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

// Built on first use, so the search over 240 entries for each colour runs once, and not at all in
// the other colour modes.
const std::array<int, 16>& entry256() {
  static const std::array<int, 16> table = nearestEntries();
  return table;
}

// The PC's colour bits are blue, green, red from bit 0; ANSI's are red,
// green, blue.
int ansiColour(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

void appendNumber(std::string& out, int n) { out += std::to_string(n); }

// Appends bare parameters without the leading escape or the final letter, so that setPen can join
// several changes in one sequence.
void appendColour(std::string& out, TerminalColors mode, int colour, bool background) {
  const Rgb rgb = kPalette[static_cast<std::size_t>(colour)];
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
        // Bright foregrounds use 90 to 97. Colour 12 has bit 3 set and low bits 4, which
        // ansiColour turns into 1, giving 91.
        appendNumber(out, ((colour & 8) ? 90 : 30) + ansiColour(colour & 7));
      }
      break;
  }
}

// "\e[" n letter, with the count left out when it is 1.
std::string relativeMove(int n, char letter) {
  // Callers pass n of at least 1. A cursor move with the count 0 would still move by one.
  std::string s = "\x1b[";
  if (n != 1) appendNumber(s, n);
  s += letter;
  return s;
}

// Moves along a row whose cursor column may be unknown (0).
std::string horizontalMove(int from, int to) {
  if (from == to) return {};
  // A carriage return works from an unknown column too, so it is the starting candidate that the
  // others have to beat.
  std::string best = (to == 1) ? std::string("\r") : "\r" + relativeMove(to - 1, 'C');
  const auto consider = [&best](std::string s) {
    if (s.size() < best.size()) best = std::move(s);
  };
  if (to != 1) {
    std::string cha = "\x1b[";
    appendNumber(cha, to);
    cha += 'G';
    consider(std::move(cha));
  }
  // Relative moves need a known starting column.
  if (from != 0) {
    if (to > from) consider(relativeMove(to - from, 'C'));
    if (to < from) {
      consider(relativeMove(from - to, 'D'));
      // Three backspaces are a byte shorter than "\e[3D"; four would only tie with "\e[4D", so the
      // limit loses nothing.
      if (from - to <= 3) consider(std::string(static_cast<std::size_t>(from - to), '\b'));
    }
  }
  return best;
}

// A left-out parameter means 1: row 1, column 1 is "\e[H", row 5, column 1 is "\e[5H" and row 1,
// column 7 is "\e[;7H".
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

std::optional<TerminalSize> windowSize(int fd) {
  winsize ws{};
  // A size of zero counts as no answer, just like a failed ioctl.
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
    return std::nullopt;
  }
  return TerminalSize{ws.ws_col, ws.ws_row};
}

// An unknown size counts as large enough, so drawing goes ahead without one. draw relies on this:
// when fits is false, the size is there to be printed.
bool fits(const std::optional<TerminalSize>& size) {
  return !size || (size->columns >= kScreenColumns && size->rows >= kScreenRows);
}

// A key holds the glyph above bit 8 and the attribute in the low byte.
bool isBlank(std::uint32_t key) { return (key >> 8) == 32; }

constexpr std::uint8_t kAttributeMask = 0xFF;

}  // namespace

TerminalDisplay::TerminalDisplay(int fd) : TerminalDisplay(fd, TerminalCapabilities::detect()) {}

TerminalDisplay::TerminalDisplay(int fd, TerminalCapabilities capabilities, SizeProvider size)
    : fd_(fd), caps_(capabilities), sizeProvider_(std::move(size)) {
  if (!sizeProvider_) {
    sizeProvider_ = [fd] { return windowSize(fd); };
  }
  shown_.fill(kUnknownCell);
}

std::optional<TerminalSize> TerminalDisplay::size() const { return sizeProvider_(); }

bool TerminalDisplay::largeEnough() const { return fits(size()); }

std::string_view TerminalDisplay::restoreBytes() { return "\x1b[0m\x1b[0 q\x1b[?25h"; }

// Empty until the first draw, since nothing has been changed that needs restoring. The cursor goes
// back to its place in the grid only while the grid is on screen; under the too-small message that
// position means nothing.
std::string TerminalDisplay::leaveBytes() const {
  if (!started_) return {};
  std::string out(restoreBytes());
  if (!messageShown_ && haveFrame_) {
    out += absoluteMove(cursorRow_, std::min(cursorColumn_, kScreenColumns));
  }
  return out;
}

void TerminalDisplay::shutdown() {
  if (shutDown_) return;
  // Set before the last write, so that later calls to draw and ringBell send nothing after the
  // restored state.
  shutDown_ = true;
  if (fd_ < 0 || gone_ || !started_) return;
  writeOut(leaveBytes());
}

void TerminalDisplay::ringBell() {
  if (fd_ < 0 || gone_ || shutDown_) return;
  writeOut("\a");
}

void TerminalDisplay::present(const ScreenFrame& frame) {
  // The cells are kept even when draw sends nothing, as on a terminal that is too small, so a
  // later redraw can show them.
  frame_ = frame.cells;
  cursorRow_ = std::clamp(frame.cursorRow, 1, kScreenRows);
  // One column past the last is allowed here; the places that move the cursor bring it back to the
  // last column.
  cursorColumn_ = std::clamp(frame.cursorColumn, 1, kScreenColumns + 1);
  cursorShape_ = frame.cursorShape;
  haveFrame_ = true;
  draw(false);
}

void TerminalDisplay::redraw() {
  if (!haveFrame_) return;
  draw(true);
}

void TerminalDisplay::draw(bool full) {
  if (fd_ < 0 || gone_ || shutDown_) return;
  std::string out;
  if (garbled_) {
    out += '\x18';  // CAN: ends an escape sequence that was cut off
    garbled_ = false;
    full = true;
  }
  const std::optional<TerminalSize> now = size();
  // Any change of size forces a full repaint, because the terminal may have cut or rewrapped its
  // rows, and shown_ would no longer match them.
  if (now != lastSize_) full = true;
  lastSize_ = now;

  bool clear = false;
  if (!started_) {
    // Scroll what the terminal showed up into its scrollback; the grid is
    // then drawn on the emptied screen from the top left.
    const int rows = now ? now->rows : kScreenRows;
    out += "\x1b[0m";
    // From the bottom row each newline scrolls by one line, so as many newlines as rows push
    // everything out: 30 of them on a terminal of 30 rows.
    out += absoluteMove(rows, 1);
    out.append(static_cast<std::size_t>(rows), '\n');
    // Set before anything is written, so that shutdown restores the terminal even if this first
    // output is cut short.
    started_ = true;
    valid_ = false;
  } else if (full || messageShown_ || !valid_) {
    clear = true;
  }

  if (!fits(now)) {
    // The same message for the same size is not sent again; a change of size has set full and gets
    // new numbers.
    if (messageShown_ && !full) return;
    out += "\x1b[0m\x1b[H\x1b[2J";
    out += kTooSmallPrefix;
    appendNumber(out, now->columns);
    out += 'x';
    appendNumber(out, now->rows);
    out += '.';
    messageShown_ = true;
    valid_ = false;
    writeOut(out);
    return;
  }

  if (clear) {
    // The attributes are reset first, as many terminals fill a cleared screen with the current
    // background.
    out += "\x1b[0m\x1b[2J";
    valid_ = false;
  }
  messageShown_ = false;
  if (!valid_) {
    shown_.fill(kUnknownCell);
    head_ = Head{};  // after SGR 0: the terminal's own colours
    // -1 matches no style or visibility, so encodeCursor sends whichever of them it needs afresh.
    cursorStyle_ = -1;
    cursorVisible_ = -1;
    valid_ = true;
  }
  // Writing cells moves the cursor, so its final place, shape and visibility are encoded last.
  encodeFrame(out);
  encodeCursor(out);
  writeOut(out);
}

// Cells that look alike get the same key and so cause no output. In UTF-8, code 0 with attribute
// 0x1F and a space with 0x17 both give 0x2010.
std::uint32_t TerminalDisplay::keyOf(std::uint8_t code, std::uint8_t attribute) const {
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

void TerminalDisplay::encodeFrame(std::string& out) {
  Cells target{};
  for (int i = 0; i < kCells; ++i) {
    target[static_cast<std::size_t>(i)] =
        keyOf(frame_[static_cast<std::size_t>(2 * i)], frame_[static_cast<std::size_t>(2 * i + 1)]);
  }

  // The trials run on copies; head_ and shown_ change only together with the bytes that are
  // chosen.
  Head head = head_;
  Cells shown = shown_;
  std::string plain;
  for (int row = 1; row <= kScreenRows; ++row) encodeRow(head, shown, row, target, plain);

  // Where erasing fills with the background and the terminal is just the
  // grid, clearing the screen first can be much cheaper (a cleared screen,
  // a mostly blank picture).
  const std::optional<TerminalSize> now = lastSize_;
  if (caps_.backColorErase && now && now->columns == kScreenColumns && now->rows == kScreenRows) {
    std::array<int, 8> blanks{};
    for (std::uint32_t key : target) {
      if (isBlank(key)) ++blanks[(key >> 4) & 7];
    }
    const int background = static_cast<int>(std::max_element(blanks.begin(), blanks.end()) -
                                            blanks.begin());
    // Every cell that is not that blank costs at least a byte after the
    // clear: skip the trial when it cannot win.
    const std::uint32_t blankKey = keyOf(32, static_cast<std::uint8_t>(background << 4));
    const auto others = static_cast<std::size_t>(
        std::count_if(target.begin(), target.end(), [blankKey](std::uint32_t k) { return k != blankKey; }));
    // The 4 is the length of "\e[2J". With 10 other cells the cleared version takes at least 14
    // bytes, so a plain one of 14 or less stands.
    if (plain.size() <= others + 4) {
      out += plain;
      head_ = head;
      shown_ = shown;
      return;
    }
    Head clearedHead = head_;
    std::string cleared;
    // The background must be set before the clear, which fills with it. The clear leaves the
    // cursor where it is, so the position in clearedHead still holds.
    setPen(clearedHead, static_cast<std::uint32_t>(background << 4), true, cleared);
    cleared += "\x1b[2J";
    Cells clearedShown;
    clearedShown.fill(blankKey);
    for (int row = 1; row <= kScreenRows; ++row) {
      encodeRow(clearedHead, clearedShown, row, target, cleared);
    }
    if (cleared.size() < plain.size()) {
      out += cleared;
      head_ = clearedHead;
      shown_ = clearedShown;
      return;
    }
  }
  out += plain;
  head_ = head;
  shown_ = shown;
}

void TerminalDisplay::encodeRow(Head& head, Cells& shown, int row, const Cells& target,
                                std::string& out) const {
  const std::size_t base = static_cast<std::size_t>((row - 1) * kScreenColumns);
  const auto at = [&](const Cells& cells, int column) {
    return cells[base + static_cast<std::size_t>(column - 1)];
  };
  bool changed = false;
  for (int column = 1; column <= kScreenColumns && !changed; ++column) {
    changed = at(shown, column) != at(target, column);
  }
  if (!changed) return;

  // A blank tail of one background can be erased in one sequence.
  int tail = kScreenColumns + 1;
  if (caps_.backColorErase && isBlank(at(target, kScreenColumns))) {
    const std::uint32_t blank = at(target, kScreenColumns);
    while (tail > 1 && at(target, tail - 1) == blank) --tail;
  }
  // When the tail already shows its target there is nothing to erase. This also covers a row
  // without a blank tail, where tail is one past the last column and the loop does not run.
  bool tailChanged = false;
  for (int column = tail; column <= kScreenColumns && !tailChanged; ++column) {
    tailChanged = at(shown, column) != at(target, column);
  }
  if (!tailChanged) {
    writeCells(head, shown, row, 1, kScreenColumns, target, out);
    return;
  }

  // Both ways, on the same row of shown: the row is saved and put back.
  const auto rowBegin = shown.begin() + static_cast<std::ptrdiff_t>(base);
  std::array<std::uint32_t, kScreenColumns> before;
  std::copy(rowBegin, rowBegin + kScreenColumns, before.begin());

  Head erasedHead = head;
  std::string erased;
  writeCells(erasedHead, shown, row, 1, tail - 1, target, erased);
  moveTo(erasedHead, row, tail, erased);
  setPen(erasedHead, at(target, kScreenColumns) & kAttributeMask, true, erased);
  // Erasing to the end of the line would also colour cells beyond the grid on a wider terminal, so
  // there the cells are counted: a tail from column 61 erases 20. Neither sequence moves the
  // cursor.
  const bool fullWidth = lastSize_ && lastSize_->columns == kScreenColumns;
  if (fullWidth) {
    erased += "\x1b[K";
  } else {
    erased += relativeMove(kScreenColumns + 1 - tail, 'X');
  }

  std::copy(before.begin(), before.end(), rowBegin);
  Head writtenHead = head;
  std::string written;
  writeCells(writtenHead, shown, row, 1, kScreenColumns, target, written);
  if (erased.size() < written.size()) {
    out += erased;
    head = erasedHead;
    // Erased or written, every cell of the row now shows the target.
  } else {
    out += written;
    head = writtenHead;
  }
}

void TerminalDisplay::writeCells(Head& head, Cells& shown, int row, int from, int to,
                                 const Cells& target, std::string& out) const {
  const std::size_t base = static_cast<std::size_t>((row - 1) * kScreenColumns);
  for (int column = from; column <= to; ++column) {
    const std::size_t index = base + static_cast<std::size_t>(column - 1);
    if (shown[index] == target[index]) continue;
    // Cells between the cursor and here show what they should: skip them
    // with a move, or write them again when that is shorter.
    const int gap = column - head.column;
    // A rewritten cell costs at least one byte and a move within the row at most five, so wider
    // gaps have nothing to gain. For two cells in the current pen, rewriting takes 2 bytes against
    // 4 for "\e[2C".
    if (head.row == row && head.column != 0 && gap > 0 && gap <= 6) {
      Head rewriteHead = head;
      std::string rewrite;
      for (int c = head.column; c < column; ++c) {
        putCell(rewriteHead, target[base + static_cast<std::size_t>(c - 1)], rewrite);
      }
      Head moveHead = head;
      std::string move;
      moveTo(moveHead, row, column, move);
      if (rewrite.size() < move.size()) {
        out += rewrite;
        head = rewriteHead;
      } else {
        out += move;
        head = moveHead;
      }
    } else {
      moveTo(head, row, column, out);
    }
    putCell(head, target[index], out);
    shown[index] = target[index];
  }
}

void TerminalDisplay::putCell(Head& head, std::uint32_t key, std::string& out) const {
  setPen(head, key & kAttributeMask, isBlank(key), out);
  const std::uint32_t glyph = key >> 8;
  if (caps_.utf8) {
    appendUtf8(out, cp437ToUnicode(static_cast<std::uint8_t>(glyph)));
  } else {
    out += static_cast<char>(glyph);
  }
  // After the last column the terminal holds a pending wrap (or sits past
  // the grid on a wider terminal): only absolute horizontal moves are safe.
  head.column = (head.column == kScreenColumns || head.column == 0) ? 0 : head.column + 1;
}

// Sends only what differs from the pen in head. For a blank, foreground and blink are left alone,
// and head keeps their old values because the terminal does too. In 16 colours, going from
// foreground 7 on background 0 to 0x1F sends "\e[97;44m".
void TerminalDisplay::setPen(Head& head, std::uint32_t attribute, bool blankOnly,
                             std::string& out) const {
  const int foreground = static_cast<int>(attribute & 15);
  const int background = static_cast<int>((attribute >> 4) & 7);
  const bool blink = (attribute & 0x80) != 0;
  std::string params;
  const auto add = [&params](const auto& append) {
    if (!params.empty()) params += ';';
    append();
  };
  if (!blankOnly && head.pen.foreground != foreground) {
    add([&] { appendColour(params, caps_.colors, foreground, false); });
    head.pen.foreground = foreground;
  }
  if (head.pen.background != background) {
    add([&] { appendColour(params, caps_.colors, background, true); });
    head.pen.background = background;
  }
  if (!blankOnly && head.pen.blink != blink) {
    add([&] { params += blink ? "5" : "25"; });
    head.pen.blink = blink;
  }
  // Without parameters the sequence would reset all attributes, so nothing may be sent when
  // nothing changed.
  if (params.empty()) return;
  out += "\x1b[";
  out += params;
  out += 'm';
}

void TerminalDisplay::moveTo(Head& head, int row, int column, std::string& out) const {
  if (head.row == row && head.column == column) return;
  // An absolute move works from an unknown position, and it is the only candidate when head.row is
  // 0.
  std::string best = absoluteMove(row, column);
  const auto consider = [&best](std::string s) {
    if (s.size() < best.size()) best = std::move(s);
  };
  if (head.row == row) {
    consider(horizontalMove(head.column, column));
  } else if (head.row != 0) {
    // From row 3, column 40 to row 4, column 1 this takes 2 bytes against 4 for "\e[4H". The
    // target row lies within the grid, so the newline does not scroll.
    if (row == head.row + 1) consider("\r\n" + horizontalMove(1, column));
    const std::string vertical =
        row > head.row ? relativeMove(row - head.row, 'B') : relativeMove(head.row - row, 'A');
    // A vertical move keeps the column, so an unknown column stays unknown and horizontalMove
    // falls back on moves that work from anywhere.
    consider(vertical + horizontalMove(head.column, column));
  }
  out += best;
  head.row = row;
  head.column = column;
}

void TerminalDisplay::encodeCursor(std::string& out) {
  if (cursorShape_ == CursorShape::hidden) {
    // A hidden cursor is neither moved nor styled; both are caught up on when it is shown again.
    if (cursorVisible_ != 0) out += "\x1b[?25l";
    cursorVisible_ = 0;
    return;
  }
  moveTo(head_, cursorRow_, std::min(cursorColumn_, kScreenColumns), out);
  int style = 0;
  if (cursorShape_ == CursorShape::underline) style = 4;       // steady underline
  if (cursorShape_ == CursorShape::halfBlock) style = 2;       // steady block
  if (cursorStyle_ != style) {
    out += "\x1b[";
    appendNumber(out, style);
    out += " q";
    cursorStyle_ = style;
  }
  // Shown only after the move and the shape, so that it does not appear in the old place first.
  if (cursorVisible_ != 1) out += "\x1b[?25h";
  cursorVisible_ = 1;
}

void TerminalDisplay::writeOut(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      bytesWritten_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(writeTimeout_.count()));
      // The write is tried again, and if it still blocks the timeout starts afresh.
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        gone_ = true;
        return;
      }
      if (ready > 0) continue;
      // The terminal takes nothing: give the rest up and draw in full later.
      garbled_ = true;
      // head_ and shown_ were already updated as if every byte had arrived, so they can no longer
      // be used as the base for a difference.
      valid_ = false;
      return;
    }
    // EIO or EPIPE after a hangup, EBADF, or a write that makes no progress.
    gone_ = true;
    return;
  }
}

// terminfo's header defines macros with common names (columns, lines):
// it comes last, for the one function that needs it.
}  // namespace torva

#include <term.h>

namespace torva {

TerminalCapabilities TerminalCapabilities::detect() {
  TerminalCapabilities caps;
  const char* colorterm = std::getenv("COLORTERM");
  const bool direct = colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 ||
                                               std::strcmp(colorterm, "24bit") == 0);
  const char* term = std::getenv("TERM");
  int colours = 0;
  if (term != nullptr && *term != '\0') {
    // Read the entry without disturbing a terminal that other code set up.
    TERMINAL* previous = cur_term;
    // With a place for the error code, setupterm returns on failure; given a null pointer it would
    // print a message and end the program.
    int error = 0;
    if (setupterm(term, -1, &error) == 0) {
      colours = tigetnum(const_cast<char*>("colors"));
      // tigetflag returns -1 for a name that is not a flag, so only 1 counts as yes.
      caps.backColorErase = tigetflag(const_cast<char*>("bce")) == 1;
      TERMINAL* mine = cur_term;
      // The previous terminal is made current before the temporary one is freed, so cur_term is
      // not left pointing at freed memory.
      set_curterm(previous);
      del_curterm(mine);
    }
  }
  // COLORTERM wins over the terminfo entry. A TERM name containing "256color" is enough for the
  // palette even when its entry cannot be read.
  if (direct) {
    caps.colors = TerminalColors::trueColor;
  } else if (colours >= 256 || (term != nullptr && std::strstr(term, "256color") != nullptr)) {
    caps.colors = TerminalColors::palette256;
  }
  // A C program starts in the "C" locale, so the user's character set must be taken on before
  // nl_langinfo can report it. LC_CTYPE alone leaves number formats as they were.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  caps.utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  return caps;
}

}  // namespace torva
