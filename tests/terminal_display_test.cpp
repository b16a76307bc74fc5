// The terminal display, checked by feeding what it writes into a real
// terminal emulator (libvterm) and reading that emulator's screen back.

#include "platform/terminal/TerminalDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/interface/Cp437.h"
#include "platform/terminal/Terminal.h"
#include "platform/terminal/TerminalWriter.h"
#include "support/Emulator.h"
#include "support/PtyRun.h"
#include "support/RecordedRun.h"

namespace torva {
namespace {

ScreenCells blankCells(std::uint8_t attribute = 0x07) {
  ScreenCells cells{};
  for (int i = 0; i < kScreenRows * kScreenColumns; ++i) {
    cells[static_cast<std::size_t>(2 * i)] = 32;
    cells[static_cast<std::size_t>(2 * i + 1)] = attribute;
  }
  return cells;
}

void put(ScreenCells& cells, int row, int column, std::string_view text, std::uint8_t attribute) {
  for (char ch : text) {
    const auto offset = static_cast<std::size_t>(cellOffset(row, column++));
    cells[offset] = static_cast<std::uint8_t>(ch);
    cells[offset + 1] = attribute;
  }
}

void putCode(ScreenCells& cells, int row, int column, std::uint8_t code, std::uint8_t attribute) {
  const auto offset = static_cast<std::size_t>(cellOffset(row, column));
  cells[offset] = code;
  cells[offset + 1] = attribute;
}

// A display writing into an in-memory file, whose bytes go to an emulator
// of the size the display is told.
class Rig {
 public:
  explicit Rig(TerminalCapabilities caps, TerminalSize size = {80, 25})
      : size_(size),
        fd_(memfd_create("terminal", 0)),
        display_(fd_, caps, [this] { return std::optional<TerminalSize>(size_); }, [this] { return now_; }),
        emulator_(size.rows, size.columns, caps.backColorErase),
        caps_(caps) {}
  ~Rig() { ::close(fd_); }

  // Presents, flushes as a wait does, and feeds the new bytes to the
  // emulator; returns them.
  std::string present(const ScreenCells& cells, int row = 1, int column = 1,
                      CursorShape shape = CursorShape::hidden) {
    display_.present(ScreenFrame{cells, row, column, shape});
    return flush();
  }
  std::string flush() {
    display_.flush();
    return pump();
  }
  std::string pump() {
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(offset_));
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      offset_ += static_cast<std::size_t>(n);
    }
    emulator_.feed(bytes);
    return bytes;
  }
  // The terminal's new size, as SIGWINCH tells the display.
  void resize(TerminalSize size) {
    size_ = size;
    emulator_.resize(size.rows, size.columns);
    display_.sizeChanged();
  }
  // The display's time goes on.
  void advance(PitTime t) { now_ += t; }
  PitTime now() const { return now_; }
  // Once the resizes have settled, the wait that ends then flushes.
  std::string settle() {
    advance(TerminalDisplay::kResizeSettle);
    return flush();
  }

  VTermColor expectedColour(int pc) const { return ExpectedLook(emulator_, caps_).colour(pc); }
  // The first cell where the emulator does not look like the grid, or "";
  // rows 1 to `lastRow`.
  std::string mismatch(const ScreenCells& cells, int lastRow = kScreenRows) const {
    return ExpectedLook(emulator_, caps_).mismatch(cells, lastRow);
  }

  TerminalDisplay& display() { return display_; }
  Emulator& emulator() { return emulator_; }
  const Emulator& emulator() const { return emulator_; }

 private:
  TerminalSize size_;
  PitTime now_ = 3600 * kPitClockHz;
  int fd_;
  TerminalDisplay display_;
  Emulator emulator_;
  TerminalCapabilities caps_;
  std::size_t offset_ = 0;
};

constexpr TerminalCapabilities kTrue{TerminalColors::trueColor, true, true};
constexpr TerminalCapabilities k256{TerminalColors::palette256, true, true};
constexpr TerminalCapabilities k16{TerminalColors::ansi16, true, false};
constexpr TerminalCapabilities kAscii{TerminalColors::ansi16, false, false};
constexpr TerminalCapabilities k256NoErase{TerminalColors::palette256, true, false};
// xterm-256color: bce and REP.
constexpr TerminalCapabilities kXterm256{TerminalColors::palette256, true, true, true};
constexpr TerminalCapabilities kAsciiRepeating{TerminalColors::ansi16, false, false, true};

// The rows the emulator shows, trailing blanks dropped, joined by "|".
std::string shownLines(const Emulator& emulator, TerminalSize size) {
  std::string all;
  for (int row = 1; row <= size.rows; ++row) {
    std::string line = emulator.rowText(row, size.columns);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (row > 1) all += '|';
    all += line;
  }
  while (!all.empty() && all.back() == '|') all.pop_back();
  return all;
}

TEST(TerminalDisplayGlyphs, EveryCodeShowsItsPcGlyph) {
  Rig rig(kTrue);
  ScreenCells cells = blankCells();
  for (int code = 0; code < 256; ++code) {
    putCode(cells, 2 + code / 64, 1 + code % 64, static_cast<std::uint8_t>(code), 0x1E);
  }
  rig.present(cells);
  EXPECT_EQ(rig.mismatch(cells), "");

  struct Case {
    std::uint8_t code;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},     {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x03, U'\u2665'}, {0x07, U'\u2022'},
      {0x0A, U'\u25D9'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'}, {0x41, U'A'},     {0x7F, U'\u2302'},
      {0xB0, U'\u2591'}, {0xB1, U'\u2592'}, {0xB2, U'\u2593'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'},
      {0xC9, U'\u2554'}, {0xBB, U'\u2557'}, {0xCD, U'\u2550'}, {0xDA, U'\u250C'}, {0xDB, U'\u2588'},
      {0xDC, U'\u2584'}, {0xDF, U'\u2580'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rig.emulator().glyph(2 + c.code / 64, 1 + c.code % 64), c.glyph) << int(c.code);
  }
}

TEST(TerminalDisplayGlyphs, AsciiFallbackWritesOnlyAscii) {
  Rig rig(kAscii);
  ScreenCells cells = blankCells();
  for (int code = 0; code < 256; ++code) {
    putCode(cells, 2 + code / 64, 1 + code % 64, static_cast<std::uint8_t>(code), 0x0F);
  }
  const std::string bytes = rig.present(cells);
  for (const char b : bytes) ASSERT_LT(static_cast<unsigned char>(b), 0x80);
  EXPECT_EQ(rig.mismatch(cells), "");
  EXPECT_EQ(rig.emulator().glyph(2 + 0xC9 / 64, 1 + 0xC9 % 64), U'+');
  EXPECT_EQ(rig.emulator().glyph(2 + 0xDB / 64, 1 + 0xDB % 64), U'#');
  EXPECT_EQ(rig.emulator().glyph(2 + 0xB3 / 64, 1 + 0xB3 % 64), U'|');
}

struct ColourMode {
  const char* name;
  TerminalCapabilities caps;
};

void PrintTo(const ColourMode& mode, std::ostream* os) { *os << mode.name; }

class TerminalDisplayColours : public ::testing::TestWithParam<ColourMode> {};

TEST_P(TerminalDisplayColours, SixteenForegroundsEightBackgroundsAndBlink) {
  Rig rig(GetParam().caps);
  ScreenCells cells = blankCells();
  for (int colour = 0; colour < 16; ++colour) {
    putCode(cells, 3, 1 + 2 * colour, 'X', static_cast<std::uint8_t>(colour));
    putCode(cells, 5, 1 + 2 * colour, 'X', static_cast<std::uint8_t>(0x80 | (colour & 7) << 4 | 15));
  }
  rig.present(cells);
  ASSERT_EQ(rig.mismatch(cells), "");
  for (int colour = 0; colour < 16; ++colour) {
    const VTermScreenCell fg = rig.emulator().cell(3, 1 + 2 * colour);
    const VTermColor want = rig.expectedColour(colour);
    const VTermColor haveFg = rig.emulator().rgb(fg.fg);
    EXPECT_TRUE(vterm_color_is_equal(&want, &haveFg)) << colour;
    const VTermScreenCell bg = rig.emulator().cell(5, 1 + 2 * colour);
    const VTermColor wantBg = rig.expectedColour(colour & 7);
    const VTermColor haveBg = rig.emulator().rgb(bg.bg);
    EXPECT_TRUE(vterm_color_is_equal(&wantBg, &haveBg)) << colour;
    EXPECT_EQ(bg.attrs.blink, 1u);
  }
  if (GetParam().caps.colors == TerminalColors::trueColor) {
    // Brown is the PC's own, not dark yellow.
    const VTermColor brown = rig.emulator().rgb(rig.emulator().cell(3, 13).fg);
    EXPECT_EQ(brown.rgb.red, 0xAA);
    EXPECT_EQ(brown.rgb.green, 0x55);
    EXPECT_EQ(brown.rgb.blue, 0x00);
  }
  // Blink off again, colours swapped: only the pen changes that are needed.
  for (int colour = 0; colour < 16; ++colour) {
    putCode(cells, 5, 1 + 2 * colour, 'X', static_cast<std::uint8_t>(15 - colour));
  }
  rig.present(cells);
  EXPECT_EQ(rig.mismatch(cells), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, TerminalDisplayColours,
                         ::testing::Values(ColourMode{"trueColor", kTrue}, ColourMode{"palette256", k256},
                                           ColourMode{"ansi16", k16}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TerminalDisplayCursor, ShapesAndPlaces) {
  struct Case {
    CursorShape shape;
    int row, column;
    bool visible;
    int vtShape;
    bool blink;
    int shownColumn;
  };
  const Case cases[] = {
      {CursorShape::underline, 9, 37, true, VTERM_PROP_CURSORSHAPE_UNDERLINE, false, 37},
      {CursorShape::halfBlock, 9, 38, true, VTERM_PROP_CURSORSHAPE_BLOCK, false, 38},
      {CursorShape::hidden, 12, 5, false, -1, false, 0},
      {CursorShape::underline, 25, 81, true, VTERM_PROP_CURSORSHAPE_UNDERLINE, false, 80},
      {CursorShape::original, 1, 1, true, VTERM_PROP_CURSORSHAPE_BLOCK, true, 1},
      {CursorShape::hidden, 3, 3, false, -1, false, 0},
      {CursorShape::halfBlock, 24, 80, true, VTERM_PROP_CURSORSHAPE_BLOCK, false, 80},
  };
  Rig rig(kTrue);
  ScreenCells cells = blankCells();
  for (const Case& c : cases) {
    put(cells, c.row, 1, "typed", 0x0E);
    rig.present(cells, c.row, c.column, c.shape);
    SCOPED_TRACE(c.row * 100 + c.column);
    EXPECT_EQ(rig.emulator().cursorVisible, c.visible);
    if (!c.visible) continue;
    EXPECT_EQ(rig.emulator().cursorShape, c.vtShape);
    EXPECT_EQ(rig.emulator().cursorBlink, c.blink);
    EXPECT_EQ(rig.emulator().cursor().row, c.row - 1);
    EXPECT_EQ(rig.emulator().cursor().col, c.shownColumn - 1);
  }
  EXPECT_EQ(rig.mismatch(cells), "");
}

TEST(TerminalDisplayOutput, WritesOnlyWhatChanged) {
  Rig rig(kTrue);
  ScreenCells cells = blankCells();
  put(cells, 9, 30, "Your guess?", 0x0B);
  rig.present(cells);
  EXPECT_EQ(rig.present(cells), "");  // nothing changed, nothing written

  putCode(cells, 9, 42, '5', 0x0B);
  const std::string one = rig.present(cells);
  EXPECT_EQ(rig.mismatch(cells), "");
  EXPECT_LE(one.size(), 10u) << one;  // a move and the glyph; the pen is right already

  // The next character beside it needs no move at all.
  putCode(cells, 9, 43, '0', 0x0B);
  EXPECT_EQ(rig.present(cells), "0");

  // A different colour changes only the foreground.
  putCode(cells, 9, 44, '!', 0x0C);
  EXPECT_EQ(rig.present(cells), "\x1b[38;2;255;85;85m!");
}

// A run of one character is one glyph and a repeat where the terminal
// repeats, and only where that is shorter; unchanged cells end a run.
TEST(TerminalDisplayOutput, RunsOfOneCharacterAreRepeated) {
  struct Case {
    const char* name;
    TerminalCapabilities caps;
    std::uint8_t code;
    int length;
    const char* written;  // what the row's run comes to, after the pen
  };
  const Case cases[] = {
      {"a double line", kXterm256, 0xCD, 77, "\xe2\x95\x90\x1b[76b"},
      {"one that ends a column short of the last", kXterm256, 0xCD, 78, "\xe2\x95\x90\x1b[76b\xe2\x95\x90"},
      {"one to the last column", kXterm256, 0xCD, 79, "\xe2\x95\x90\x1b[78b"},
      {"three of a glyph of three bytes", kXterm256, 0xB0, 3, "\xe2\x96\x91\x1b[2b"},
      {"two of them: written out", kXterm256, 0xB0, 2, "\xe2\x96\x91\xe2\x96\x91"},
      {"a short run of letters: written out", kXterm256, 'A', 4, "AAAA"},
      {"letters that pay", kXterm256, 'A', 9, "A\x1b[8b"},
      {"no repeat on this terminal", kTrue, 'A', 9, "AAAAAAAAA"},
      {"the ASCII look-alikes", kAsciiRepeating, 0xCD, 40, "=\x1b[39b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.caps);
    ScreenCells cells = blankCells();
    put(cells, 1, 1, "x", 0x0B);
    rig.present(cells, 1, 2, CursorShape::hidden);
    for (int i = 0; i < c.length; ++i) putCode(cells, 1, 2 + i, c.code, 0x0B);
    const std::string bytes = rig.present(cells, 1, 2, CursorShape::hidden);
    EXPECT_EQ(rig.mismatch(cells), "");
    EXPECT_NE(bytes.find(c.written), std::string::npos) << bytes;
  }
  // A cell that already shows the character ends the run; the next is a
  // run of its own.
  Rig rig(kXterm256);
  ScreenCells cells = blankCells();
  putCode(cells, 2, 10, 0xCD, 0x09);
  rig.present(cells);
  for (int column = 1; column <= 20; ++column) putCode(cells, 2, column, 0xCD, 0x09);
  rig.present(cells);
  EXPECT_EQ(rig.mismatch(cells), "");
}

TEST(TerminalDisplayOutput, ClearingAPictureIsCheapWhereErasingKeepsTheBackground) {
  Rig rig(kTrue);
  std::mt19937 random(7);
  ScreenCells picture{};
  for (auto& byte : picture) byte = static_cast<std::uint8_t>(random());
  rig.present(picture);
  ASSERT_EQ(rig.mismatch(picture), "");

  ScreenCells cleared = blankCells(0x0F);
  put(cleared, 1, 1, "-1 WILL QUIT", 0x0F);
  const std::string bytes = rig.present(cleared);
  EXPECT_EQ(rig.mismatch(cleared), "");
  EXPECT_LT(bytes.size(), 60u);
}

// The stand-in for a terminal without bce must really erase and scroll in
// the default background, or the checks "without bce" would prove nothing.
TEST(TerminalDisplayEmulator, WithoutBceErasingIgnoresThePen) {
  struct Case {
    const char* name;
    const char* bytes;  // with a blue pen, the cursor at row 3, column 5
    int row, column;    // a cell the control fills
  };
  const Case cases[] = {
      {"clear screen", "\x1b[2J", 20, 70},
      {"erase line", "\x1b[K", 3, 70},
      {"erase characters", "\x1b[4X", 3, 8},
      {"delete line", "\x1b[M", 25, 1},
      {"line feed at the bottom", "\x1b[25H\n", 25, 40},
      {"delete line in a region", "\x1b[1;24r\x1b[H\x1b[2M\x1b[r", 24, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool bce : {true, false}) {
      Emulator emulator(25, 80, bce);
      emulator.feed("\x1b[3;5H\x1b[38;5;231;48;5;19m");
      emulator.feed(c.bytes);
      const VTermScreenCell cell = emulator.cell(c.row, c.column);
      EXPECT_EQ(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg), !bce) << (bce ? "with" : "without") << " bce";
      // The pen itself is kept for what is written next.
      emulator.feed("X");
      const VTermPos at = emulator.cursor();
      const VTermScreenCell written = emulator.cell(at.row + 1, at.col);
      EXPECT_FALSE(VTERM_COLOR_IS_DEFAULT_BG(&written.bg));
    }
  }
}

// The encoder alone, on frames, with an emulator standing in for the
// terminal: a scroll of the text window goes out as a scroll.
class FrameEncoderScroll : public ::testing::Test {
 protected:
  // Rows 1-24 each with their own text, row 25 apart, on a blue window.
  static ScreenCells window() {
    ScreenCells cells = blankCells(0x17);
    for (int row = 1; row <= 24; ++row) put(cells, row, 1 + row, "line " + std::to_string(row), 0x1E);
    put(cells, 25, 1, "row 25 stays", 0x0C);
    return cells;
  }
  // The window scrolled up `rows`, the new rows blank in `attribute`.
  static ScreenCells scrolled(const ScreenCells& cells, int rows, std::uint8_t attribute) {
    ScreenCells next = cells;
    std::copy(cells.begin() + cellOffset(1 + rows, 1), cells.begin() + cellOffset(25, 1),
              next.begin() + cellOffset(1, 1));
    for (int row = 25 - rows; row <= 24; ++row) {
      for (int column = 1; column <= 80; ++column) putCode(next, row, column, ' ', attribute);
    }
    return next;
  }
};

TEST_F(FrameEncoderScroll, ScrollsTheWindowAndShowsTheNewRowsInTheirAttribute) {
  struct Case {
    const char* name;
    TerminalCapabilities caps;
    TerminalSize size;
    int rows;
    std::size_t atMost;  // bytes for the scroll
  };
  const Case cases[] = {
      {"one row, erasing with the background", k256, {80, 25}, 1, 40},
      {"three rows, erasing with the background", k256, {80, 25}, 3, 40},
      {"one row, no bce: the new row is written", k256NoErase, {80, 25}, 1, 140},
      {"23 rows, erasing with the background", k256, {80, 25}, 23, 40},
      {"one row on a wider terminal", kTrue, {100, 30}, 1, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameEncoder encoder(c.caps);
    Emulator emulator(c.size.rows, c.size.columns, c.caps.backColorErase);
    const ExpectedLook look(emulator, c.caps);
    ShownScreen shown;
    const ScreenCells first = window();
    std::string bytes;
    encoder.encode(shown, ScreenFrame{first, 24, 1, CursorShape::hidden}, c.size, bytes);
    emulator.feed(bytes);
    ASSERT_EQ(look.mismatch(first), "");

    const ScreenCells next = scrolled(first, c.rows, 0x4F);
    bytes.clear();
    encoder.encode(shown, ScreenFrame{next, 24, 1, CursorShape::hidden}, c.size, bytes);
    emulator.feed(bytes);
    EXPECT_EQ(look.mismatch(next), "");
    EXPECT_NE(bytes.find("\x1b[1;24r"), std::string::npos) << "no scroll region";
    EXPECT_LE(bytes.size(), c.atMost);
    // Nothing right of the grid or below it took a colour.
    for (int row = 1; row <= c.size.rows; ++row) {
      for (int column = row <= 25 ? 81 : 1; column <= c.size.columns; ++column) {
        const VTermScreenCell cell = emulator.cell(row, column);
        ASSERT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) << row << "," << column;
      }
    }
    // And the same frame again costs nothing.
    bytes.clear();
    encoder.encode(shown, ScreenFrame{next, 24, 1, CursorShape::hidden}, c.size, bytes);
    EXPECT_EQ(bytes, "");
  }
}

// A frame that only looks a little like a scroll is not sent as one.
TEST_F(FrameEncoderScroll, AChangeOfOneRowIsNoScroll) {
  const FrameEncoder encoder(k256);
  ShownScreen shown;
  ScreenCells cells = blankCells();
  put(cells, 5, 1, "same", 0x07);
  put(cells, 6, 1, "same", 0x07);
  std::string bytes;
  encoder.encode(shown, ScreenFrame{cells, 1, 1, CursorShape::hidden}, {80, 25}, bytes);
  put(cells, 5, 1, "    ", 0x07);
  bytes.clear();
  encoder.encode(shown, ScreenFrame{cells, 1, 1, CursorShape::hidden}, {80, 25}, bytes);
  EXPECT_EQ(bytes.find("\x1b[1;24r"), std::string::npos) << bytes;
}

// A terminal of some kind and size, for the checks that run on each.
struct TerminalCase {
  const char* name;
  TerminalCapabilities caps;
  TerminalSize size;
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class TerminalDisplayRecordedRun : public ::testing::TestWithParam<TerminalCase> {};

// Whether the emulator shows the frame and its cursor: "" when it does.
std::string frameMismatch(const Rig& rig, const ScreenFrame& f) {
  const std::string cells = rig.mismatch(f.cells);
  if (!cells.empty()) return cells;
  const Emulator& emulator = rig.emulator();
  const bool visible = f.cursorShape != CursorShape::hidden;
  if (emulator.cursorVisible != visible) return "the cursor's visibility";
  if (visible && (emulator.cursor().row != f.cursorRow - 1 ||
                  emulator.cursor().col != std::min(f.cursorColumn, 80) - 1)) {
    return "the cursor's place";
  }
  return "";
}

// Every frame of a whole run of the game, on terminals with and without bce:
// after each flush the emulator shows exactly the frame and its cursor.
TEST_P(TerminalDisplayRecordedRun, EveryFrameShowsExactly) {
  const std::vector<RecordedFrame>& frames = recordedWholeRun();
  ASSERT_GT(frames.size(), 1500u);
  Rig rig(GetParam().caps, GetParam().size);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const ScreenFrame& f = frames[i].frame;
    rig.present(f.cells, f.cursorRow, f.cursorColumn, f.cursorShape);
    ASSERT_EQ(frameMismatch(rig, f), "") << "frame " << i;
  }
}

// The same run as a real display draws it: every frame presented, a flush
// only where the program waited, loaded a picture or ended. Each of those
// shows exactly, whatever the frames between them changed.
TEST_P(TerminalDisplayRecordedRun, TheFramesOfTheWaitsShowExactly) {
  const std::vector<RecordedFrame>& frames = recordedWholeRun();
  Rig rig(GetParam().caps, GetParam().size);
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const ScreenFrame& f = frames[i].frame;
    rig.display().present(f);
    if (!frames[i].drawn) continue;
    rig.flush();
    ++drawn;
    ASSERT_EQ(frameMismatch(rig, f), "") << "frame " << i;
  }
  EXPECT_TRUE(frames.back().drawn);
  // Far fewer draws than frames: most frames are passed over.
  EXPECT_LT(drawn * 3, frames.size());
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalDisplayRecordedRun,
    ::testing::Values(TerminalCase{"palette256Erasing", k256, {80, 25}},
                      TerminalCase{"palette256NoErase", k256NoErase, {80, 25}},
                      TerminalCase{"ansi16NoErase", k16, {80, 25}},
                      TerminalCase{"trueColorErasingLarger", kTrue, {120, 40}},
                      TerminalCase{"ascii", kAscii, {80, 25}},
                      TerminalCase{"xterm256color", kXterm256, {80, 25}},
                      TerminalCase{"xterm256colorLarger", kXterm256, {100, 30}}),
    [](const auto& p) { return std::string(p.param.name); });

class TerminalDisplayRandom : public ::testing::TestWithParam<TerminalCase> {};

// After arbitrary changes the emulator always shows the grid.
TEST_P(TerminalDisplayRandom, EmulatorAlwaysShowsTheGrid) {
  Rig rig(GetParam().caps, GetParam().size);
  std::mt19937 random(12345);
  const auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  // Few attributes and codes, so that runs repeat and blanks are common.
  const std::uint8_t attributes[] = {0x07, 0x0F, 0x0A, 0x0B, 0x0C, 0x0E, 0x1F, 0x8E, 0x4F, 0x70};
  const std::uint8_t codes[] = {' ', ' ', ' ', 'A', 'z', '5', 0, 1, 0xDB, 0xCD, 0xB1, 0xFF, 0x7F};
  const auto anyAttribute = [&] { return attributes[pick(0, 9)]; };
  const auto anyCode = [&] { return codes[pick(0, 12)]; };

  ScreenCells cells = blankCells();
  int row = 1, column = 1;
  CursorShape shape = CursorShape::hidden;
  for (int step = 0; step < 600; ++step) {
    switch (pick(0, 9)) {
      case 0:
        cells = blankCells(anyAttribute());
        break;
      case 1:  // a picture
        for (std::size_t i = 0; i < cells.size(); i += 2) {
          cells[i] = anyCode();
          cells[i + 1] = anyAttribute();
        }
        break;
      case 2: {  // scroll rows 2-24 up
        std::copy(cells.begin() + cellOffset(2, 1), cells.begin() + cellOffset(25, 1),
                  cells.begin() + cellOffset(1, 1));
        const std::uint8_t a = anyAttribute();
        for (int c = 1; c <= 80; ++c) putCode(cells, 24, c, ' ', a);
        break;
      }
      case 3:
        row = pick(1, 25);
        column = pick(1, 81);
        shape = static_cast<CursorShape>(pick(0, 3));
        break;
      default: {  // a run of text, maybe to the end of a row
        const int r = pick(1, 25);
        const int c = pick(1, 80);
        const int length = pick(1, 81 - c);
        const std::uint8_t a = anyAttribute();
        for (int i = 0; i < length; ++i) putCode(cells, r, c + i, anyCode(), pick(0, 3) ? a : anyAttribute());
        break;
      }
    }
    rig.present(cells, row, column, shape);
    const std::string wrong = rig.mismatch(cells);
    ASSERT_EQ(wrong, "") << "step " << step;
    ASSERT_EQ(rig.emulator().cursorVisible, shape != CursorShape::hidden) << "step " << step;
    if (shape != CursorShape::hidden) {
      ASSERT_EQ(rig.emulator().cursor().row, row - 1) << "step " << step;
      ASSERT_EQ(rig.emulator().cursor().col, std::min(column, 80) - 1) << "step " << step;
    }
  }
  // Nothing beyond the grid is touched on a larger terminal.
  const TerminalSize size = GetParam().size;
  for (int r = 1; r <= size.rows; ++r) {
    for (int c = (r <= 25 ? 81 : 1); c <= size.columns; ++c) {
      const VTermScreenCell cell = rig.emulator().cell(r, c);
      ASSERT_EQ(cell.chars[0], 0u) << r << "," << c;
      ASSERT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) << r << "," << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalDisplayRandom,
    ::testing::Values(TerminalCase{"trueColorErasing", kTrue, {80, 25}},
                      TerminalCase{"palette256Erasing", k256, {80, 25}},
                      TerminalCase{"ansi16", k16, {80, 25}},
                      TerminalCase{"ascii", kAscii, {80, 25}},
                      TerminalCase{"largerErasing", kTrue, {100, 30}},
                      TerminalCase{"larger", k16, {81, 26}},
                      TerminalCase{"xterm256color", kXterm256, {80, 25}},
                      TerminalCase{"asciiRepeating", kAsciiRepeating, {90, 25}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TerminalDisplayLifecycle, FirstPresentScrollsTheShellAwayAndLeavingRestores) {
  Rig rig(k16);
  rig.emulator().feed("$ make\r\nbuild done\r\n$ ./torva\r\n");
  ScreenCells cells = blankCells();
  put(cells, 1, 1, "Do You Want Sound?(Y/n)", 0x07);
  rig.present(cells, 1, 24, CursorShape::underline);
  EXPECT_EQ(rig.mismatch(cells), "");
  ASSERT_GE(rig.emulator().scrollback.size(), 3u);
  EXPECT_EQ(rig.emulator().scrollback[0].rfind("$ make", 0), 0u);
  EXPECT_EQ(rig.emulator().scrollback[1].rfind("build done", 0), 0u);
  EXPECT_EQ(rig.emulator().scrollback[2].rfind("$ ./torva", 0), 0u);

  put(cells, 5, 10, "THANKS", 0x8E);
  rig.present(cells, 6, 81, CursorShape::hidden);
  rig.display().shutdown();
  rig.pump();
  EXPECT_TRUE(rig.emulator().cursorVisible);
  EXPECT_EQ(rig.emulator().cursorBlink, true);  // the terminal's own shape again
  EXPECT_EQ(rig.emulator().cursor().row, 5);    // below "THANKS", the lowest row used
  EXPECT_EQ(rig.emulator().cursor().col, 0);
  EXPECT_EQ(rig.mismatch(cells, 5), "");  // the last picture stays
  // What the shell writes next has the terminal's own colours.
  rig.emulator().feed("$");
  const VTermScreenCell prompt = rig.emulator().cell(6, 1);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&prompt.fg));
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&prompt.bg));
  EXPECT_EQ(prompt.attrs.blink, 0u);

  // Nothing more once shut down.
  const std::uint64_t written = rig.display().bytesWritten();
  rig.display().present(ScreenFrame{cells, 1, 1, CursorShape::hidden});
  rig.display().ringBell();
  EXPECT_EQ(rig.display().bytesWritten(), written);
}

// The shell goes on at column 1 of the row below the lowest row that shows
// anything, whatever the grid cursor was; a picture that reaches the
// terminal's bottom row moves up one row for it. The black blanks below the
// picture go back to the terminal's own colours (on a light terminal they
// would leave the shell in a black box); the picture above stays.
TEST(TerminalDisplayLifecycle, LeaveBytesPutTheShellBelowThePicture) {
  struct Case {
    const char* name;
    int rows;             // the terminal's
    int lowest;           // the lowest row with something on it, 0 none
    bool background;      // that row holds only a coloured blank
    int shellRow;         // where the shell's next character lands
    int pictureMovedUp;   // rows the picture scrolled up
  };
  const Case cases[] = {
      {"text on row 12", 25, 12, false, 13, 0},
      {"a coloured blank on row 20", 25, 20, true, 21, 0},
      {"nothing at all", 25, 0, false, 1, 0},
      {"row 24", 25, 24, false, 25, 0},
      {"row 25 of 25", 25, 25, false, 25, 1},
      {"row 25 of 30", 30, 25, false, 26, 0},
  };
  for (const auto& [caps, profile] : {std::pair{kTrue, "bce"}, std::pair{k16, "no bce"}}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + profile);
    Rig rig(caps, {80, c.rows});
    EXPECT_EQ(rig.display().leaveBytes(), "");  // nothing drawn, nothing to undo
    ScreenCells cells = blankCells();
    if (c.lowest > 0) {
      if (c.background) {
        putCode(cells, c.lowest, 40, ' ', 0x17);
      } else {
        put(cells, c.lowest, 30, "LOW", 0x0E);
      }
    }
    put(cells, 3, 1, "top", 0x0F);  // above every case's row, except the blank screen's
    if (c.lowest == 0) put(cells, 3, 1, "   ", 0x07);
    rig.present(cells, 9, 37, CursorShape::underline);
    rig.emulator().feed(rig.display().leaveBytes());
    if (c.pictureMovedUp == 0) {
      EXPECT_EQ(rig.mismatch(cells, c.lowest), "");
    }
    for (int row = c.shellRow; row <= c.rows; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const VTermScreenCell cell = rig.emulator().cell(row, column);
        ASSERT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) << "row " << row << " column " << column;
        ASSERT_EQ(cell.chars[0], 0u) << "row " << row << " column " << column;
      }
    }
    rig.emulator().feed("$ ");
    EXPECT_TRUE(rig.emulator().cursorVisible);
    EXPECT_EQ(rig.emulator().glyph(c.shellRow, 1), U'$');
    const VTermScreenCell prompt = rig.emulator().cell(c.shellRow, 1);
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&prompt.fg));
    if (c.lowest > 0 && !c.background) {
      EXPECT_EQ(rig.emulator().rowText(c.lowest - c.pictureMovedUp, 80).substr(29, 3), "LOW");
    }
  }
  }
}

// From frame to frame the shell's place follows the lowest row that shows
// anything, down and up: a row that empties hands it to a row above that
// did not change, however far up.
TEST(TerminalDisplayLifecycle, LeaveBytesFollowTheLowestRowFromFrameToFrame) {
  struct Step {
    const char* what;
    std::function<void(ScreenCells&)> change;
    int lowest;
  };
  const Step steps[] = {
      {"text on rows 3 and 12", [](ScreenCells& c) { put(c, 3, 1, "top", 0x0F); put(c, 12, 30, "LOW", 0x0E); }, 12},
      {"row 12 emptied", [](ScreenCells& c) { put(c, 12, 30, "   ", 0x07); }, 3},
      {"a coloured blank on row 20", [](ScreenCells& c) { putCode(c, 20, 40, ' ', 0x17); }, 20},
      {"row 3 changed", [](ScreenCells& c) { put(c, 3, 1, "TOP", 0x0F); }, 20},
      {"only the cursor moved", [](ScreenCells&) {}, 20},
      {"row 20 black again", [](ScreenCells& c) { putCode(c, 20, 40, ' ', 0x07); }, 3},
      {"row 7 written, row 3 emptied", [](ScreenCells& c) { put(c, 7, 5, "x", 0x07); put(c, 3, 1, "   ", 0x07); }, 7},
      {"row 25 written", [](ScreenCells& c) { put(c, 25, 80, "y", 0x07); }, 25},
      {"everything emptied", [](ScreenCells& c) { c = blankCells(); }, 0},
  };
  Rig rig(k16, {80, 25});
  ScreenCells cells = blankCells();
  int column = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(cells);
    rig.present(cells, 1, ++column, CursorShape::underline);
    const std::string below = step.lowest == 0    ? "\x1b[H\x1b[J"
                              : step.lowest == 25 ? "\x1b[25H\n"
                                                  : "\x1b[" + std::to_string(step.lowest + 1) + "H\x1b[J";
    EXPECT_TRUE(rig.display().leaveBytes().ends_with(below)) << rig.display().leaveBytes().substr(1);
  }
}

// The leave bytes follow the frames, for whoever keeps a copy for a signal
// handler; the too-small message counts as the picture then.
TEST(TerminalDisplayLifecycle, LeaveBytesAreHandedOnWhenTheyChange) {
  Rig rig(k16, {80, 25});
  std::vector<std::string> heard;
  rig.display().onLeaveBytesChange([&heard](std::string_view bytes) { heard.emplace_back(bytes); });
  ScreenCells cells = blankCells();
  put(cells, 4, 1, "Do You Want Sound?(Y/n)", 0x0F);
  rig.present(cells, 4, 24, CursorShape::underline);
  rig.present(cells, 4, 25, CursorShape::underline);  // only the cursor moved: nothing new to hear
  put(cells, 11, 1, "Hit any key to return to system", 0x07);
  rig.present(cells, 12, 1, CursorShape::hidden);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_NE(heard[0].find("\x1b[5H"), std::string::npos);
  EXPECT_NE(heard[1].find("\x1b[12H"), std::string::npos);
  EXPECT_EQ(heard[1], rig.display().leaveBytes());

  rig.resize({60, 20});
  rig.settle();
  ASSERT_EQ(heard.size(), 3u);
  rig.emulator().feed(heard.back());
  rig.emulator().feed("$");
  const std::string shown = shownLines(rig.emulator(), {60, 20});
  EXPECT_EQ(shown.substr(shown.rfind('|') + 1), "$") << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '|'), 2) << "two rows of message, then the shell";
}

// A signal handler writes the leave bytes it holds. They are ready before
// the frame that needs them goes out, and while it goes out they hold for
// the picture on the terminal and for the one being drawn: a signal between
// a frame and its leave bytes must not put the shell inside the picture.
TEST(TerminalDisplayLifecycle, LeaveBytesAreReadyBeforeTheFrameGoesOut) {
  Rig rig(k16, {80, 25});
  struct Heard {
    std::uint64_t writtenBefore;  // bytes on the terminal when they were handed on
    std::string leave;
  };
  std::vector<Heard> heard;
  rig.display().onLeaveBytesChange(
      [&](std::string_view bytes) { heard.push_back({rig.display().bytesWritten(), std::string(bytes)}); });
  const auto shellRow = [](const std::string& leave) {
    Emulator emulator(25, 80);
    emulator.feed(leave);
    return emulator.cursor().row + 1;
  };
  struct Step {
    const char* name;
    int lowest;         // the new picture's lowest row
    int shellDuring;    // where the shell goes while the frame goes out
  };
  const Step steps[] = {
      {"the first frame: the question on row 4", 4, 5},
      {"a taller picture", 20, 21},
      {"a cleared screen with one row", 2, 21},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ScreenCells cells = blankCells();
    put(cells, step.lowest, 1, "Do You Want Sound?(Y/n)", 0x0F);
    const std::uint64_t before = rig.display().bytesWritten();
    rig.present(cells, step.lowest, 24, CursorShape::underline);
    ASSERT_GT(rig.display().bytesWritten(), before);
    // What a handler held when the frame's first byte went out.
    std::string held;
    for (const Heard& h : heard) {
      if (h.writtenBefore <= before) held = h.leave;
    }
    ASSERT_FALSE(held.empty()) << "no leave bytes before the frame went out";
    EXPECT_EQ(shellRow(held), step.shellDuring);
    EXPECT_EQ(shellRow(heard.back().leave), step.lowest + 1);
    EXPECT_EQ(heard.back().leave, rig.display().leaveBytes());
  }
}

// A present only keeps the frame: the flush before a wait draws the latest
// one, and a flush with nothing new to show writes nothing.
TEST(TerminalDisplayLifecycle, PresentsAreDrawnAtTheNextFlush) {
  Rig rig(k256);
  ScreenCells cells = blankCells();
  put(cells, 14, 31, "-1 WILL QUIT", 0x0F);
  rig.present(cells, 9, 37, CursorShape::underline);
  const std::uint64_t written = rig.display().bytesWritten();
  for (int guess = 1; guess <= 50; ++guess) {
    put(cells, 9, 37, std::to_string(guess) + "  ", 0x0E);
    rig.display().present(ScreenFrame{cells, 9, 40, CursorShape::hidden});
  }
  rig.display().present(ScreenFrame{cells, 9, 39, CursorShape::underline});
  EXPECT_EQ(rig.display().bytesWritten(), written);
  EXPECT_NE(rig.flush(), "");
  EXPECT_EQ(frameMismatch(rig, ScreenFrame{cells, 9, 39, CursorShape::underline}), "");
  EXPECT_EQ(rig.flush(), "");
  // Frames that end where they began leave nothing to draw.
  ScreenCells other = cells;
  put(other, 11, 39, "HIGH", 0x0C);
  rig.display().present(ScreenFrame{other, 11, 43, CursorShape::hidden});
  rig.display().present(ScreenFrame{cells, 9, 39, CursorShape::underline});
  EXPECT_EQ(rig.flush(), "");
}

// While the size keeps changing (a window being dragged) the waits draw
// nothing; once it has stayed for the settle time the screen is drawn in
// full, once, for the last size.
TEST(TerminalDisplayLifecycle, AStormOfResizesIsDrawnOnceWhenItHasPassed) {
  Rig rig(kTrue, {80, 25});
  ScreenCells cells = blankCells();
  put(cells, 11, 39, "LOW", 0x0C);
  rig.present(cells, 9, 37, CursorShape::underline);
  for (int columns = 81; columns <= 120; ++columns) {
    rig.resize({columns, 30});
    EXPECT_EQ(rig.display().redrawDeadline(), rig.now() + TerminalDisplay::kResizeSettle);
    rig.advance(pitFromMilliseconds(10));
    EXPECT_EQ(rig.flush(), "") << columns << " columns";
  }
  EXPECT_EQ(rig.display().size(), (TerminalSize{120, 30}));
  rig.advance(TerminalDisplay::kResizeSettle);
  EXPECT_NE(rig.flush(), "");
  EXPECT_EQ(frameMismatch(rig, ScreenFrame{cells, 9, 37, CursorShape::underline}), "");
  EXPECT_EQ(rig.display().redrawDeadline(), kForever);
  EXPECT_EQ(rig.flush(), "");
}

// The bell comes after what was presented before it, in the same write.
TEST(TerminalDisplayLifecycle, TheBellFollowsWhatWasPresentedBeforeIt) {
  Rig rig(k16);
  ScreenCells cells = blankCells();
  rig.present(cells);
  put(cells, 14, 35, "ERROR!!", 0x0C);
  rig.display().present(ScreenFrame{cells, 9, 37, CursorShape::underline});
  rig.display().ringBell();
  const std::string bytes = rig.pump();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\a');
  EXPECT_EQ(rig.emulator().bells, 1);
  EXPECT_EQ(frameMismatch(rig, ScreenFrame{cells, 9, 37, CursorShape::underline}), "");
}

TEST(TerminalDisplayLifecycle, TooSmallShowsTheSizeNeededThenTheGridOnceLargeEnough) {
  Rig rig(kTrue, {60, 20});
  EXPECT_FALSE(rig.display().largeEnough());
  ScreenCells cells = blankCells(0x1F);
  put(cells, 10, 30, "LOW", 0x0C);
  rig.present(cells, 10, 33, CursorShape::underline);
  EXPECT_EQ(shownLines(rig.emulator(), {60, 20}),
            "torva needs a terminal of at least 80 columns and 25 rows;|this one has 60x20.");

  // Still too small: the message stays, nothing else is written.
  put(cells, 10, 30, "HIGH", 0x0C);
  EXPECT_EQ(rig.present(cells, 10, 34, CursorShape::underline), "");

  // Larger but still too short: the message names the new size.
  rig.resize({80, 24});
  rig.settle();
  EXPECT_EQ(shownLines(rig.emulator(), {80, 24}),
            "torva needs a terminal of at least 80 columns and 25 rows; this one has 80x24.");

  // Large enough: the latest grid in full, once the resize has settled.
  rig.resize({80, 25});
  EXPECT_TRUE(rig.display().largeEnough());
  rig.settle();
  EXPECT_EQ(rig.mismatch(cells), "");
  EXPECT_TRUE(rig.emulator().cursorVisible);
  EXPECT_EQ(rig.emulator().cursor().row, 9);
  EXPECT_EQ(rig.emulator().cursor().col, 33);

  // Shrunk and grown again before it settled: drawn in full, once.
  rig.resize({70, 25});
  EXPECT_EQ(rig.present(cells, 10, 34, CursorShape::underline), "");
  rig.resize({90, 30});
  put(cells, 11, 30, "ERROR!!", 0x0E);
  rig.present(cells, 10, 34, CursorShape::underline);
  rig.settle();
  EXPECT_EQ(rig.mismatch(cells), "");
}

TEST(TerminalDisplayLifecycle, RedrawRestoresAGarbledTerminal) {
  Rig rig(k256);
  ScreenCells cells = blankCells();
  put(cells, 3, 3, "SORRY...YOU LOSE!", 0x0C);
  rig.present(cells);
  rig.emulator().feed("\x1b[2J\x1b[31mjunk\r\n\x1b[?25h");  // something else wrote to the terminal
  rig.display().redraw();
  rig.flush();
  EXPECT_EQ(rig.mismatch(cells), "");
  EXPECT_FALSE(rig.emulator().cursorVisible);
}

// The message is broken between words to the terminal's width, so that the
// terminal never wraps it inside one; a word wider than the terminal is cut.
TEST(TerminalDisplayLifecycle, TooSmallMessageBreaksBetweenWords) {
  struct Case {
    int columns;
    const char* lines;
  };
  const Case cases[] = {
      {79, "torva needs a terminal of at least 80 columns and 25 rows; this one has 79x24."},
      {60, "torva needs a terminal of at least 80 columns and 25 rows;|this one has 60x24."},
      {40, "torva needs a terminal of at least 80|columns and 25 rows; this one has 40x24."},
      {24, "torva needs a terminal|of at least 80 columns|and 25 rows; this one|has 24x24."},
      {7, "torva|needs a|termina|l of at|least|80|columns|and 25|rows;|this|one has|7x24."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const TerminalSize size{c.columns, 24};
    Rig rig(kTrue, size);
    rig.present(blankCells());
    EXPECT_EQ(shownLines(rig.emulator(), size), c.lines);
  }
}

TEST(TerminalDisplayLifecycle, BellRingsAtMostOncePerInterval) {
  Rig rig(k16, {80, 25});
  struct Step {
    int afterMs;  // the terminal's time passed since the step before
    int rings;    // refused keys now
    int bells;    // bells heard so far
  };
  const Step steps[] = {
      {0, 1, 1},        // the first rings at once
      {50, 1, 1},       // too soon
      {49, 10000, 1},   // a run of refused keys: still one bell
      {1, 1, 2},        // 100 ms after the first
      {150, 3, 3},
      {5000, 1, 4},
  };
  for (const Step& step : steps) {
    rig.advance(pitFromMilliseconds(step.afterMs));
    for (int i = 0; i < step.rings; ++i) rig.display().ringBell();
    rig.pump();
    EXPECT_EQ(rig.emulator().bells, step.bells) << "after " << step.afterMs << " ms";
  }
}

TEST(TerminalDisplayLifecycle, BellAndNoTerminal) {
  Rig rig(k16);
  rig.display().ringBell();
  rig.pump();
  EXPECT_EQ(rig.emulator().bells, 1);

  TerminalDisplay none(-1, k16);
  ScreenCells cells = blankCells();
  none.present(ScreenFrame{cells, 1, 1, CursorShape::underline});
  none.ringBell();
  none.redraw();
  none.shutdown();
  EXPECT_EQ(none.bytesWritten(), 0u);
}

TEST(TerminalCapabilities, DetectedFromTheEnvironment) {
  struct Case {
    const char* colorterm;  // nullptr: unset
    const char* term;
    const char* locale;
    TerminalColors colors;
    bool backColorErase;
    bool repeat;
    bool utf8;
  };
  const Case cases[] = {
      {"truecolor", "xterm-256color", "C.UTF-8", TerminalColors::trueColor, true, true, true},
      {"24bit", "xterm", "C.UTF-8", TerminalColors::trueColor, true, true, true},
      {nullptr, "xterm-256color", "C.UTF-8", TerminalColors::palette256, true, true, true},
      {"yes", "xterm", "C", TerminalColors::ansi16, true, true, false},
      {nullptr, "vt100", "POSIX", TerminalColors::ansi16, false, false, false},
      {nullptr, "screen-256color", "C.UTF-8", TerminalColors::palette256, false, false, true},
      {nullptr, "no-such-terminal-256color", "C.UTF-8", TerminalColors::palette256, false, false, true},
      {nullptr, "", "C.UTF-8", TerminalColors::ansi16, false, false, true},
  };
  const char* savedTerm = std::getenv("TERM");
  const std::string term = savedTerm ? savedTerm : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.locale);
    if (c.colorterm) ::setenv("COLORTERM", c.colorterm, 1); else ::unsetenv("COLORTERM");
    ::setenv("TERM", c.term, 1);
    ::setenv("LC_ALL", c.locale, 1);
    std::setlocale(LC_CTYPE, "");  // as the program does once at start
    const TerminalCapabilities caps = TerminalCapabilities::detect();
    EXPECT_EQ(caps.colors, c.colors);
    EXPECT_EQ(caps.backColorErase, c.backColorErase);
    EXPECT_EQ(caps.repeat, c.repeat);
    EXPECT_EQ(caps.utf8, c.utf8);
  }
  ::unsetenv("LC_ALL");
  ::unsetenv("COLORTERM");
  std::setlocale(LC_CTYPE, "C");
  if (savedTerm) ::setenv("TERM", term.c_str(), 1); else ::unsetenv("TERM");
}

// Constructing a display reads the character set of the locale the program
// set and leaves the process's locale alone.
TEST(TerminalCapabilities, DetectionLeavesTheLocaleAlone) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  const TerminalDisplay display(-1);
  EXPECT_FALSE(TerminalCapabilities::detect().utf8);
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  ASSERT_NE(std::setlocale(LC_CTYPE, ""), nullptr);
  EXPECT_TRUE(TerminalCapabilities::detect().utf8);
  ::unsetenv("LC_ALL");
  std::setlocale(LC_CTYPE, "C");
}

// A pseudo-terminal: the display on its slave side, the test on its master.
class Pty {
 public:
  explicit Pty(TerminalSize size) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(size.columns);
    ws.ws_row = static_cast<unsigned short>(size.rows);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }
  void resize(TerminalSize size) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(size.columns);
    ws.ws_row = static_cast<unsigned short>(size.rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }
  std::string drain() {
    std::string bytes;
    char buffer[4096];
    while (true) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) break;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }
  void hangUp() {
    ::close(master_);
    master_ = -1;
  }
  // The terminal's output stops as after Ctrl+S, until resumed as after
  // Ctrl+Q (at once: a typed XOFF would take effect only once the line
  // discipline has read it).
  void stopOutput() { ::tcflow(slave_, TCOOFF); }
  void resumeOutput() { ::tcflow(slave_, TCOON); }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// A present and the flush of the wait that follows it.
void show(TerminalDisplay& display, const ScreenFrame& frame) {
  display.present(frame);
  display.flush();
}

// The size is read once, and again when the display is told of a resize
// (as SIGWINCH does), not at every flush.
TEST(TerminalDisplayPty, SizeComesFromTheTerminal) {
  Pty pty({79, 25});
  TerminalDisplay display(pty.slave(), kTrue);
  EXPECT_FALSE(display.largeEnough());
  pty.resize({80, 25});
  EXPECT_FALSE(display.largeEnough());
  display.sizeChanged();
  EXPECT_TRUE(display.largeEnough());
  ASSERT_TRUE(display.size().has_value());
  EXPECT_EQ(*display.size(), (TerminalSize{80, 25}));
  pty.resize({132, 43});
  display.sizeChanged();
  EXPECT_EQ(*display.size(), (TerminalSize{132, 43}));

  ScreenCells cells = blankCells();
  put(cells, 1, 1, "-1 WILL QUIT", 0x0F);
  display.present(ScreenFrame{cells, 1, 1, CursorShape::hidden});
  display.shutdown();  // the resize has not settled: the end draws anyway
  Emulator emulator(43, 132);
  emulator.feed(pty.drain());
  EXPECT_EQ(emulator.rowText(1, 12), "-1 WILL QUIT");
}

TEST(TerminalDisplayPty, HungUpTerminalMakesPresentsNoOps) {
  Pty pty({80, 25});
  TerminalDisplay display(pty.slave(), kTrue);
  ScreenCells cells = blankCells();
  show(display, ScreenFrame{cells, 1, 1, CursorShape::hidden});
  pty.drain();
  pty.hangUp();
  put(cells, 1, 1, "gone", 0x0F);
  show(display, ScreenFrame{cells, 1, 1, CursorShape::underline});
  EXPECT_TRUE(display.terminalGone());
  const std::uint64_t written = display.bytesWritten();
  show(display, ScreenFrame{cells, 2, 1, CursorShape::underline});
  display.ringBell();
  display.shutdown();
  EXPECT_EQ(display.bytesWritten(), written);
}

// A fatal signal leaves the terminal through the registry the terminal
// keeps for its handlers: it must hold the display's latest leave bytes.
TEST(TerminalDisplayPty, EmergencyRestoreWritesTheLatestLeaveBytes) {
  Pty pty({80, 25});
  int leave[2];
  ASSERT_EQ(::pipe(leave), 0);
  Terminal::clearLeaveBytes();
  Terminal::Config config;
  config.stdinFd = pty.slave();
  config.kittyProtocol = false;
  Terminal terminal(config);
  terminal.init();
  ASSERT_EQ(terminal.mode(), Terminal::Mode::keys);
  const int entry = Terminal::registerChangingLeaveBytes(leave[1], TerminalDisplay::restoreBytes());
  ASSERT_GE(entry, 0);

  TerminalDisplay display(pty.slave(), k16);
  display.onLeaveBytesChange([entry](std::string_view bytes) { Terminal::updateLeaveBytes(entry, bytes); });
  ScreenCells cells = blankCells();
  for (int row : {5, 12, 7}) {
    put(cells, row, 10, "text", 0x0E);
    show(display, ScreenFrame{cells, 9, 37, CursorShape::underline});
  }
  EXPECT_FALSE(Terminal::updateLeaveBytes(entry, std::string(161, 'x')));  // too long: the last one stays
  EXPECT_FALSE(Terminal::updateLeaveBytes(entry + 1, "no such entry"));
  pty.drain();

  Terminal::emergencyRestore();
  char buffer[512];
  const ssize_t n = ::read(leave[0], buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), display.leaveBytes());
  EXPECT_NE(display.leaveBytes().find("\x1b[13H"), std::string::npos);  // below row 12
  terminal.shutdown();
  Terminal::clearLeaveBytes();
  ::close(leave[0]);
  ::close(leave[1]);
}

// The descriptor the display is given blocks, as the shell's terminal does;
// the display writes through a description of its own that does not, and
// leaves the shell's as it was.
TEST(TerminalDisplayPty, FullTerminalNeverBlocksAndRecoversInFull) {
  Pty pty({80, 25});
  const int flags = ::fcntl(pty.slave(), F_GETFL);
  ASSERT_EQ(flags & O_NONBLOCK, 0);
  TerminalDisplay display(pty.slave(), kTrue);
  EXPECT_NE(display.descriptor(), pty.slave());
  EXPECT_EQ(::fcntl(pty.slave(), F_GETFL), flags);
  display.setWriteTimeout(std::chrono::milliseconds(10));
  std::mt19937 random(3);
  ScreenCells cells{};
  // Nobody reads: random pictures fill the terminal's buffer, and every
  // present still returns.
  std::uint64_t before = 0;
  int stalled = 0;
  for (int i = 0; i < 200 && stalled < 3; ++i) {
    for (auto& byte : cells) byte = static_cast<std::uint8_t>(random());
    show(display, ScreenFrame{cells, 1, 1, CursorShape::hidden});
    const std::uint64_t now = display.bytesWritten();
    stalled = (now - before < 4000) ? stalled + 1 : 0;
    before = now;
  }
  ASSERT_EQ(stalled, 3) << "the terminal's buffer never filled";
  EXPECT_FALSE(display.terminalGone());

  // Once read again, the next present puts the whole grid right.
  Emulator emulator(25, 80);
  std::string received;
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading) received += pty.drain();
  });
  for (auto& byte : cells) byte = static_cast<std::uint8_t>(random());
  display.setWriteTimeout(std::chrono::milliseconds(5000));
  show(display, ScreenFrame{cells, 1, 1, CursorShape::hidden});
  reading = false;
  reader.join();
  received += pty.drain();
  emulator.feed(received);
  int wrong = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const std::uint8_t code = cells[static_cast<std::size_t>(cellOffset(row, column))];
      if (emulator.glyph(row, column) != (code == 0 ? U' ' : cp437ToUnicode(code))) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A write to a terminal whose output was stopped, on a descriptor that
// blocks: it is given up after the stall timeout, or at once when a stop is
// requested meanwhile. A writer that waited for the terminal would finish
// only when the watch below lets the output go on after 10 s.
std::atomic<bool> gStopRequested{false};

TEST(TerminalWriterPty, AStoppedTerminalIsGivenUpNotWaitedFor) {
  struct Case {
    const char* name;
    std::chrono::milliseconds stallTimeout;
    bool stopRequested;  // by a signal, while the write waits
  };
  const Case cases[] = {
      {"the stall timeout", std::chrono::milliseconds(50), false},
      {"a stop request", std::chrono::milliseconds(60000), true},
  };
  struct sigaction note {};
  note.sa_handler = [](int) { gStopRequested = true; };
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR2, &note, &before), 0);  // no SA_RESTART: waits are interrupted
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gStopRequested = false;
    Pty pty({80, 25});
    pty.stopOutput();
    TerminalWriter writer(pty.slave());
    writer.setStallTimeout(c.stallTimeout);
    writer.setStopRequest([] { return gStopRequested.load(); });
    const pthread_t self = ::pthread_self();
    std::atomic<bool> done{false};
    std::thread watch([&] {
      const auto start = std::chrono::steady_clock::now();
      bool signalled = false;
      while (!done) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (c.stopRequested && !signalled && elapsed > std::chrono::milliseconds(100)) {
          ::pthread_kill(self, SIGUSR2);
          signalled = true;
        }
        if (elapsed > std::chrono::seconds(10)) {
          pty.resumeOutput();
          pty.drain();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const std::string frame(4096, 'x');
    const TerminalWriter::Outcome outcome = writer.write(frame);
    done = true;
    watch.join();
    EXPECT_EQ(outcome, TerminalWriter::Outcome::stalled);
    EXPECT_LT(writer.bytesWritten(), frame.size());
    EXPECT_FALSE(writer.gone());
    EXPECT_EQ(::fcntl(pty.slave(), F_GETFL) & O_NONBLOCK, 0);  // the terminal's own description untouched
  }
  ::sigaction(SIGUSR2, &before, nullptr);
}

// The built game: the one in TORVA_BUILD_DIR, or the one these tests were
// built with.
std::string builtGameDirectory() {
  if (const char* dir = std::getenv("TORVA_BUILD_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

// A terminal that stops reading (Ctrl+S, with standard input redirected so
// that the terminal keeps IXON): the game's next frames cannot go out, and
// a SIGTERM still ends it at once, through its end, with 143.
TEST(TerminalDisplayInTheGame, ATerminalThatStopsReadingDoesNotHoldTheEnd) {
  PtyRunOptions options;
  options.directory = builtGameDirectory();
  ASSERT_TRUE(std::filesystem::exists(options.directory + "/torva")) << "no game in " << options.directory;
  options.input = PtyRunOptions::Input::pipe;
  PtyRun run(options);
  ASSERT_TRUE(run.pumpUntil([&] { return run.output().find("Do You Want Sound?(Y/n)") != std::string::npos; }, 10))
      << run.output();
  ASSERT_NE(run.modes().c_iflag & IXON, 0u);
  run.type("\x13");  // XOFF: the terminal takes nothing more
  ASSERT_TRUE(run.pumpUntil([&] { return run.typingDone(); }, 5));
  run.pumpFor(0.2);
  const std::size_t shown = run.output().size();
  run.writeInput("n\n");  // the title, then the playfield: frames that stay
  run.pumpFor(0.5);
  EXPECT_EQ(run.output().size(), shown);  // the terminal really stopped
  run.signal(SIGTERM);
  const std::optional<PtyExit> end = run.waitForExit(5);
  if (!end) run.type("\x11");  // XON, so that a game that hung can end
  ASSERT_TRUE(end.has_value()) << "the game still runs 5 s after SIGTERM";
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->code, 143);
  // Once the terminal reads again, it is as the game found it.
  run.type("\x11");
  run.pumpUntil([&] { return run.typingDone(); }, 5);
  EXPECT_TRUE(sameModes(run.modes(), run.modesBefore())) << describeModes(run.modes());
}

}  // namespace
}  // namespace torva
