// The VGA text picture, checked pixel by pixel against the glyph bits of the
// installed PC font read here from the file: glyphs in their colours, the
// 9th pixel column, the blink of attribute bit 7, both cursor shapes, the
// blink phases over time, and when a new frame needs drawing at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "platform/pc/PsfFont.h"
#include "platform/posix/PsfFontFile.h"
#include "platform/pc/VgaTextPicture.h"
#include "support/PcFontFile.h"

namespace torva {
namespace {


// The standard VGA text palette.
constexpr std::uint32_t kPalette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                        0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                        0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

constexpr BlinkPhase kAllShown{true, true};
constexpr BlinkPhase kTextHidden{false, true};
constexpr BlinkPhase kCursorHidden{true, false};

class VgaTextPictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    file_ = std::make_unique<PcFontFile>();
    PsfFontLoad load = loadPsfFont(kPcFontPath, 16);
    if (load.font) font_ = std::make_unique<PsfFont>(std::move(*load.font));
  }
  static void TearDownTestSuite() {
    font_.reset();
    file_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(file_->usable()) << kPcFontPath << " is missing (tools/install-deps installs console-data)";
    ASSERT_TRUE(font_) << "the PC font does not load";
    picture_ = std::make_unique<VgaTextPicture>(*font_);
    for (std::size_t i = 0; i < cells_.size(); i += 2) {
      cells_[i] = 0x20;
      cells_[i + 1] = 0x07;
    }
  }

  void put(int row, int column, std::uint8_t code, std::uint8_t attribute) {
    cells_[static_cast<std::size_t>(cellOffset(row, column))] = code;
    cells_[static_cast<std::size_t>(cellOffset(row, column)) + 1] = attribute;
  }
  ScreenFrame frame(CursorShape shape = CursorShape::hidden, int row = 1, int column = 1) const {
    return ScreenFrame{cells_, row, column, shape};
  }
  void draw(BlinkPhase phase, CursorShape shape = CursorShape::hidden, int row = 1, int column = 1) {
    picture_->draw(frame(shape, row, column), phase);
  }

  // The pixel at (x, y) of a cell: picture pixels start at (0, 0).
  std::uint32_t at(int row, int column, int x, int y) const {
    return picture_->pixel((column - 1) * 9 + x, (row - 1) * 16 + y);
  }

  // Every pixel of the cell: the glyph's bits from the file in `foreground`,
  // the rest in `background`; the 9th column as its rule says. Lines from
  // `cursorFrom` on are all `cursorColour` (the cursor mark).
  void expectCell(int row, int column, std::uint8_t code, std::uint32_t foreground, std::uint32_t background,
                  int cursorFrom = 16, std::uint32_t cursorColour = 0) {
    const bool lineDrawing = code >= 0xC0 && code <= 0xDF;
    int wrong = 0;
    std::string first;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 9; ++x) {
        const bool ink = x < 8 ? file_->pixel(code, y, x) : lineDrawing && file_->pixel(code, y, 7);
        const std::uint32_t expected = y >= cursorFrom ? cursorColour : ink ? foreground : background;
        if (at(row, column, x, y) != expected && wrong++ == 0) {
          first = "x " + std::to_string(x) + " y " + std::to_string(y);
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "cell " << row << "," << column << " code " << int(code) << ": first wrong pixel at "
                        << first;
  }

  static std::unique_ptr<PcFontFile> file_;
  static std::unique_ptr<PsfFont> font_;
  std::unique_ptr<VgaTextPicture> picture_;
  ScreenCells cells_{};
};

std::unique_ptr<PcFontFile> VgaTextPictureTest::file_;
std::unique_ptr<PsfFont> VgaTextPictureTest::font_;

TEST_F(VgaTextPictureTest, GlyphsInTheirColours) {
  const struct {
    int row, column;
    std::uint8_t code, attribute;
  } cases[] = {
      {1, 1, 0xC4, 0x1E},    // ─ yellow on blue, top left
      {1, 80, 0xC5, 0x4F},   // ┼ white on red, top right
      {12, 40, 0xCD, 0x0B},  // ═ light cyan on black
      {13, 2, 0xDB, 0x2C},   // █ light red on green
      {25, 1, 0xDC, 0x70},   // ▄ black on grey, bottom left
      {25, 80, 0xDF, 0x6A},  // ▀ light green on brown, bottom right
      {7, 33, 'A', 0x3D},    // light magenta on cyan
      {8, 8, 'g', 0x5E},     // yellow on magenta
      {9, 9, 0x00, 0x1F},    // the blank of code 0
      {10, 10, 0xFF, 0x47},  // and of 255
      {11, 11, 0xB3, 0x09},  // │: outside the line-drawing codes
      {11, 12, 0xB1, 0x78},  // ▒ dark grey on grey
  };
  for (const auto& c : cases) put(c.row, c.column, c.code, c.attribute);
  draw(kAllShown);
  for (const auto& c : cases) {
    expectCell(c.row, c.column, c.code, kPalette[c.attribute & 15], kPalette[(c.attribute >> 4) & 7]);
  }
  expectCell(2, 2, 0x20, kPalette[7], kPalette[0]);
}

TEST_F(VgaTextPictureTest, EveryCodeAndAttributeOverTheWholeScreen) {
  ASSERT_EQ(picture_->pixels().size(), 720u * 400u);
  for (int i = 0; i < 2000; ++i) {
    put(i / 80 + 1, i % 80 + 1, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7 / 3));
  }
  for (BlinkPhase phase : {kAllShown, kTextHidden}) {
    draw(phase);
    for (int i = 0; i < 2000; ++i) {
      const auto attribute = static_cast<std::uint8_t>(i * 7 / 3);
      const std::uint32_t background = kPalette[(attribute >> 4) & 7];
      const bool hidden = (attribute & 0x80) != 0 && !phase.textShown;
      expectCell(i / 80 + 1, i % 80 + 1, static_cast<std::uint8_t>(i), hidden ? background : kPalette[attribute & 15],
                 background);
    }
  }
}

TEST_F(VgaTextPictureTest, LineDrawingJoinsAcrossCellsAndOtherGlyphsKeepAGap) {
  // A row of ─ is one unbroken line; a row of the block ▒ (not a line
  // character) keeps the blank 9th column between its cells.
  int lineY = -1;
  for (int y = 0; y < 16; ++y) {
    if (file_->line(0xC4, y) == 0xFF) lineY = y;
  }
  ASSERT_GE(lineY, 0) << "the font's ─ has no full scan line";
  for (int c = 1; c <= 80; ++c) {
    put(3, c, 0xC4, 0x0E);
    put(4, c, 0xB1, 0x0E);
  }
  draw(kAllShown);
  for (int x = 0; x < 720; ++x) {
    ASSERT_EQ(picture_->pixel(x, 2 * 16 + lineY), kPalette[14]) << "x " << x;
    if (x % 9 == 8) {
      for (int y = 0; y < 16; ++y) ASSERT_EQ(picture_->pixel(x, 3 * 16 + y), kPalette[0]) << "x " << x << " y " << y;
    }
  }
}

TEST_F(VgaTextPictureTest, BlinkHidesTheForegroundAndKeepsTheBackground) {
  put(5, 5, 'A', 0x9E);   // blinking yellow on blue
  put(5, 6, 0xDB, 0xCF);  // blinking white block on red
  put(5, 7, 'A', 0x1E);   // the same without blink
  draw(kAllShown);
  expectCell(5, 5, 'A', kPalette[14], kPalette[1]);
  expectCell(5, 6, 0xDB, kPalette[15], kPalette[4]);
  expectCell(5, 7, 'A', kPalette[14], kPalette[1]);
  draw(kTextHidden);
  expectCell(5, 5, 'A', kPalette[1], kPalette[1]);
  expectCell(5, 6, 0xDB, kPalette[4], kPalette[4]);
  expectCell(5, 7, 'A', kPalette[14], kPalette[1]);
}

TEST_F(VgaTextPictureTest, CursorMarkShapesInTheCellsForeground) {
  put(9, 37, '5', 0x1C);     // light red on blue
  put(25, 80, 0xDB, 0x0A);   // the bottom right cell
  put(3, 3, 'Q', 0x9E);      // blinking: the mark keeps the foreground colour
  const struct {
    CursorShape shape;
    int row, column;
    BlinkPhase phase;
    int cursorFrom;  // first scan line of the mark; 16 when none shows
  } cases[] = {
      {CursorShape::underline, 9, 37, kAllShown, 15},  {CursorShape::halfBlock, 9, 37, kAllShown, 8},
      {CursorShape::original, 9, 37, kAllShown, 15},   {CursorShape::hidden, 9, 37, kAllShown, 16},
      {CursorShape::underline, 9, 37, kCursorHidden, 16}, {CursorShape::halfBlock, 9, 37, kCursorHidden, 16},
      {CursorShape::halfBlock, 25, 80, kAllShown, 8},  {CursorShape::underline, 3, 3, kTextHidden, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("shape " + std::to_string(int(c.shape)) + " at " + std::to_string(c.row) + "," +
                 std::to_string(c.column));
    draw(c.phase, c.shape, c.row, c.column);
    const std::uint8_t attribute = cells_[static_cast<std::size_t>(cellOffset(c.row, c.column)) + 1];
    const std::uint8_t code = cells_[static_cast<std::size_t>(cellOffset(c.row, c.column))];
    const bool textHidden = (attribute & 0x80) != 0 && !c.phase.textShown;
    const std::uint32_t background = kPalette[(attribute >> 4) & 7];
    expectCell(c.row, c.column, code, textHidden ? background : kPalette[attribute & 15], background, c.cursorFrom,
               kPalette[attribute & 15]);
    // Nothing of the mark outside its cell.
    expectCell(c.row == 1 ? 2 : c.row - 1, c.column, 0x20, kPalette[7], kPalette[0]);
  }
}

// Frame f of the display begins at the first PIT moment at or after
// f * 1193180 / 70: frame 8 at 136364, 16 at 272727, 24 at 409091, 32 at
// 545454.
TEST(BlinkPhaseTest, TextAndCursorBlinkOnTheDisplaysFrames) {
  // At 70 frames a second the cursor turns every 8 frames (114.29 ms), the
  // text every 16 (228.57 ms): 2.1875 Hz.
  const struct {
    PitTime at;
    BlinkPhase phase;
  } cases[] = {
      {0, {true, true}},
      {136'363, {true, true}},
      {136'364, {true, false}},
      {272'726, {true, false}},
      {272'727, {false, true}},
      {409'090, {false, true}},
      {409'091, {false, false}},
      {545'453, {false, false}},
      {545'454, {true, true}},
      {3600 * kPitClockHz, {true, true}},                   // an hour: 252000 frames
      {864'000 * kPitClockHz + 272'727, {false, true}},     // ten days and 16 frames
      {-5, {true, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blinkPhaseAt(c.at), c.phase) << "at " << c.at;
  }
}

TEST(BlinkPhaseTest, NextChangeIsTheFirstMomentOfTheNextPhase) {
  const struct {
    PitTime from, next;
  } cases[] = {
      {0, 136'364},       {136'363, 136'364}, {136'364, 272'727},
      {200'000, 272'727}, {272'727, 409'091}, {545'453, 545'454},
  };
  for (const auto& c : cases) {
    const PitTime next = nextBlinkChange(c.from);
    EXPECT_EQ(next, c.next) << "from " << c.from;
    EXPECT_NE(blinkPhaseAt(next), blinkPhaseAt(next - 1)) << "from " << c.from;
    EXPECT_EQ(blinkPhaseAt(c.from), blinkPhaseAt(next - 1)) << "from " << c.from;
  }
}

// What the window keeps on the screen: one cell at row 9, column 37 (the
// rest blank), the cursor mark on row 9, the blink phase.
struct Shown {
  std::uint8_t code = 'A';
  std::uint8_t attribute = 0x07;
  int cursorColumn = 37;
  CursorShape shape = CursorShape::hidden;
  BlinkPhase phase = kAllShown;
};

TEST_F(VgaTextPictureTest, DiffersExactlyWhenThePixelsWouldChange) {
  const struct {
    const char* name;
    Shown before, after;
    bool differs;
  } cases[] = {
      {"nothing changed", {}, {}, false},
      {"another character", {}, {.code = 'B'}, true},
      {"another colour", {}, {.attribute = 0x0E}, true},
      {"hidden cursor moved", {}, {.cursorColumn = 38}, false},
      {"cursor shown", {}, {.shape = CursorShape::underline}, true},
      {"cursor moved", {.shape = CursorShape::underline}, {.cursorColumn = 38, .shape = CursorShape::underline}, true},
      {"cursor moved in its off phase",
       {.shape = CursorShape::underline, .phase = kCursorHidden},
       {.cursorColumn = 38, .shape = CursorShape::underline, .phase = kCursorHidden},
       false},
      {"cursor reshaped", {.shape = CursorShape::underline}, {.shape = CursorShape::halfBlock}, true},
      {"terminal cursor is an underline", {.shape = CursorShape::underline}, {.shape = CursorShape::original}, false},
      {"cursor phase, cursor shown", {.shape = CursorShape::halfBlock}, {.shape = CursorShape::halfBlock, .phase = kCursorHidden}, true},
      {"cursor phase, cursor hidden", {}, {.phase = kCursorHidden}, false},
      {"text phase, nothing blinks", {}, {.phase = kTextHidden}, false},
      {"text phase, a letter blinks", {.attribute = 0x8E}, {.attribute = 0x8E, .phase = kTextHidden}, true},
      {"text phase, a blank blinks", {.code = ' ', .attribute = 0x9E}, {.code = ' ', .attribute = 0x9E, .phase = kTextHidden}, false},
      {"text phase, blinking in its own background",
       {.attribute = 0x91},
       {.attribute = 0x91, .phase = kTextHidden},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    picture_ = std::make_unique<VgaTextPicture>(*font_);
    EXPECT_TRUE(picture_->differs(frame(), kAllShown)) << "before the first draw";
    put(9, 37, c.before.code, c.before.attribute);
    draw(c.before.phase, c.before.shape, 9, c.before.cursorColumn);
    const std::vector<std::uint32_t> old = picture_->pixels();
    put(9, 37, c.after.code, c.after.attribute);
    const ScreenFrame after = frame(c.after.shape, 9, c.after.cursorColumn);
    EXPECT_EQ(picture_->differs(after, c.after.phase), c.differs);
    picture_->draw(after, c.after.phase);
    EXPECT_EQ(picture_->pixels() != old, c.differs) << "the pixels";
    EXPECT_FALSE(picture_->differs(after, c.after.phase)) << "once drawn";
  }
}

TEST_F(VgaTextPictureTest, DrawingWhatChangedGivesTheSamePixelsAsDrawingAnew) {
  // Steps as the game and the window make them: printed text, a moving and
  // reshaped cursor mark, blinking text, the blink phases turning, a whole
  // picture loaded; after each, the picture drawn step by step equals one
  // drawn from nothing.
  struct Step {
    const char* text;  // printed at (printRow, printColumn) when set
    int printRow, printColumn;
    std::uint8_t attribute;
    bool loadPicture;
    int row, column;
    CursorShape shape;
    BlinkPhase phase;
  };
  const Step steps[] = {
      {nullptr, 0, 0, 0, false, 9, 37, CursorShape::underline, kAllShown},
      {"5", 9, 37, 0x0F, false, 9, 38, CursorShape::underline, kAllShown},
      {nullptr, 0, 0, 0, false, 9, 38, CursorShape::underline, kCursorHidden},
      {"0", 9, 38, 0x0F, false, 9, 39, CursorShape::halfBlock, kAllShown},
      {nullptr, 0, 0, 0, false, 9, 38, CursorShape::halfBlock, kAllShown},
      {nullptr, 0, 0, 0, false, 9, 38, CursorShape::underline, kAllShown},
      {"HIGH", 15, 34, 0x8E, false, 9, 38, CursorShape::hidden, kAllShown},
      {nullptr, 0, 0, 0, false, 9, 38, CursorShape::hidden, kTextHidden},
      {"LOW ", 15, 34, 0x8E, false, 9, 38, CursorShape::original, BlinkPhase{false, false}},
      {nullptr, 0, 0, 0, false, 25, 80, CursorShape::halfBlock, kAllShown},
      {nullptr, 0, 0, 0, true, 1, 1, CursorShape::underline, kTextHidden},
      {nullptr, 0, 0, 0, false, 1, 1, CursorShape::underline, kAllShown},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& step = steps[i];
    for (int k = 0; step.text != nullptr && step.text[k] != 0; ++k) {
      put(step.printRow, step.printColumn + k, static_cast<std::uint8_t>(step.text[k]), step.attribute);
    }
    for (int k = 0; step.loadPicture && k < 2000; ++k) {
      put(k / 80 + 1, k % 80 + 1, static_cast<std::uint8_t>(0xB0 + k % 48), static_cast<std::uint8_t>(k % 251));
    }
    const std::vector<std::uint32_t> before = picture_->pixels();
    const std::uint32_t rows = picture_->draw(frame(step.shape, step.row, step.column), step.phase);
    // A window puts only the rows the draw names on the screen: every row
    // whose pixels changed must be among them.
    for (int row = 1; row <= kScreenRows; ++row) {
      const auto first = static_cast<std::ptrdiff_t>((row - 1) * kCellHeight * kPictureWidth);
      const auto end = first + kCellHeight * kPictureWidth;
      const bool changed = !std::equal(before.begin() + first, before.begin() + end, picture_->pixels().begin() + first);
      EXPECT_TRUE(!changed || (rows & (1u << (row - 1))) != 0) << "row " << row << " changed but is not named";
    }
    VgaTextPicture fresh(*font_);
    fresh.draw(frame(step.shape, step.row, step.column), step.phase);
    ASSERT_TRUE(picture_->pixels() == fresh.pixels());
  }
  // A picture told to forget what it drew has to be drawn again.
  EXPECT_FALSE(picture_->differs(frame(CursorShape::underline, 1, 1), kAllShown));
  picture_->invalidate();
  EXPECT_TRUE(picture_->differs(frame(CursorShape::underline, 1, 1), kAllShown));
}

TEST(VgaTextPictureFontTest, RefusesAFontOfAnotherHeight) {
  const PsfFont eightLines(8, std::vector<std::uint8_t>(256 * 8, 0));
  EXPECT_THROW(VgaTextPicture{eightLines}, std::invalid_argument);
}

}  // namespace
}  // namespace torva
