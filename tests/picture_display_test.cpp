// The window's display on a canvas in memory and on virtual time: the
// picture scaled by whole multiples into windows of several sizes and
// letterboxed in black, the glyphs of the font file in their colours on the
// window, and when it draws at all: only a present that changes pixels,
// only the text rows that changed, the cursor mark's and the text's blink at
// the VGA's frame boundaries and only while something on the screen shows
// it, the bell's flash, a resize, a window without pixels and one uncovered.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "platform/pc/PsfFont.h"
#include "platform/posix/PsfFontFile.h"
#include "platform/pc/VgaTextPicture.h"
#include "platform/pc/PictureDisplay.h"
#include "support/PcFontFile.h"

namespace torva {
namespace {

constexpr std::uint32_t kLightRed = 0xFF5555;
constexpr std::uint32_t kYellow = 0xFFFF55;
constexpr std::uint32_t kBlue = 0x0000AA;

// The VGA's display frame boundaries in PIT periods: frame n begins at the
// first period at or after n / 70 s.
constexpr PitTime frameStart(std::int64_t n) { return (n * kPitClockHz + 69) / 70; }

// A window's pixels in memory, with what was put on the screen.
class MemoryCanvas : public PixelCanvas {
 public:
  MemoryCanvas(int width, int height) { resize(width, height); }
  void resize(int width, int height) {
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0x123456);
  }
  void lose() { lost_ = true; }
  void regain() { lost_ = false; }

  CanvasPixels pixels() override {
    if (lost_) return {};
    return {pixels_.data(), width_, height_, width_};
  }
  void show(std::span<const PixelRect> parts) override { shown.emplace_back(parts.begin(), parts.end()); }

  std::uint32_t at(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
  }
  int width() const { return width_; }
  int height() const { return height_; }

  std::vector<std::vector<PixelRect>> shown;  // every show, its parts

 private:
  int width_ = 0;
  int height_ = 0;
  bool lost_ = false;
  std::vector<std::uint32_t> pixels_;
};

class WindowDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    file_ = std::make_unique<PcFontFile>();
    PsfFontLoad load = loadPsfFont(kPcFontPath, kCellHeight);
    if (load.font) font_ = std::make_unique<PsfFont>(std::move(*load.font));
  }
  static void TearDownTestSuite() {
    font_.reset();
    file_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(file_->usable()) << kPcFontPath << " is missing (tools/install-deps installs console-data)";
    ASSERT_TRUE(font_) << "the PC font does not load";
    for (std::size_t i = 0; i < cells_.size(); i += 2) {
      cells_[i] = ' ';
      cells_[i + 1] = 0x07;
    }
  }

  void open(int width, int height, PictureAspect aspect = PictureAspect::squarePixels) {
    canvas_ = std::make_unique<MemoryCanvas>(width, height);
    display_ = std::make_unique<PictureDisplay>(*font_, *canvas_, aspect, [this] { return now_; });
  }
  void put(int row, int column, std::uint8_t code, std::uint8_t attribute) {
    cells_[static_cast<std::size_t>(cellOffset(row, column))] = code;
    cells_[static_cast<std::size_t>(cellOffset(row, column)) + 1] = attribute;
  }
  void present(CursorShape shape = CursorShape::hidden, int row = 1, int column = 1) {
    display_->present(ScreenFrame{cells_, row, column, shape});
  }
  // The shows since the last call.
  std::vector<std::vector<PixelRect>> takeShown() { return std::exchange(canvas_->shown, {}); }

  // The window's band of text row `row` in an area scaled `scale` times.
  PixelRect band(int row, int scale) const {
    const PixelRect area = display_->pictureArea();
    return {area.x, area.y + (row - 1) * kCellHeight * scale, area.width, kCellHeight * scale};
  }

  // Every pixel of the cell on the window, scaled `sx` by `sy`: the glyph's
  // bits from the font file in `ink`, the rest in `paper`.
  void expectCellOnWindow(int row, int column, std::uint8_t code, std::uint32_t ink, std::uint32_t paper, int sx,
                          int sy) const {
    const PixelRect area = display_->pictureArea();
    const bool lineDrawing = code >= 0xC0 && code <= 0xDF;
    int wrong = 0;
    for (int y = 0; y < kCellHeight * sy; ++y) {
      for (int x = 0; x < kCellWidth * sx; ++x) {
        const int gx = x / sx;
        const int gy = y / sy;
        const bool set = gx < 8 ? file_->pixel(code, gy, gx) : lineDrawing && file_->pixel(code, gy, 7);
        const std::uint32_t got =
            canvas_->at(area.x + (column - 1) * kCellWidth * sx + x, area.y + (row - 1) * kCellHeight * sy + y);
        if (got != (set ? ink : paper)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "cell " << row << "," << column << " code " << int(code);
  }

  // A window pixel (at scale 1) that the glyph of `code` inks in that cell.
  std::pair<int, int> inkOf(std::uint8_t code, int row, int column) const {
    for (int y = 0; y < kCellHeight; ++y) {
      for (int x = 0; x < 8; ++x) {
        if (file_->pixel(code, y, x)) return {(column - 1) * kCellWidth + x, (row - 1) * kCellHeight + y};
      }
    }
    ADD_FAILURE() << "the glyph of " << int(code) << " has no ink";
    return {0, 0};
  }

  static std::unique_ptr<PcFontFile> file_;
  static std::unique_ptr<PsfFont> font_;
  ScreenCells cells_{};
  PitTime now_ = 0;
  std::unique_ptr<MemoryCanvas> canvas_;
  std::unique_ptr<PictureDisplay> display_;
};

std::unique_ptr<PcFontFile> WindowDisplayTest::file_;
std::unique_ptr<PsfFont> WindowDisplayTest::font_;

TEST_F(WindowDisplayTest, PictureScaledByWholeMultiplesAndLetterboxed) {
  const struct {
    int width, height;
    PictureAspect aspect;
    PixelRect area;
    int sx, sy;
  } cases[] = {
      {720, 400, PictureAspect::squarePixels, {0, 0, 720, 400}, 1, 1},
      {1600, 900, PictureAspect::squarePixels, {80, 50, 1440, 800}, 2, 2},
      {1000, 1300, PictureAspect::squarePixels, {140, 450, 720, 400}, 1, 1},
      {2200, 1650, PictureAspect::pcMonitor, {20, 25, 2160, 1600}, 3, 4},
  };
  put(1, 1, 0xC4, 0x1A);    // ─, line drawing: its 9th column repeats the 8th
  put(11, 39, 'L', 0x0C);   // light red on black
  put(13, 40, 0xDB, 0x1E);  // █ yellow on blue
  put(25, 80, 'w', 0x4F);   // the bottom right cell
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    open(c.width, c.height, c.aspect);
    present(CursorShape::underline, 9, 37);
    ASSERT_EQ(display_->pictureArea(), c.area);
    ASSERT_EQ(takeShown(), (std::vector<std::vector<PixelRect>>{{PixelRect{0, 0, c.width, c.height}}}));

    // Each picture pixel is one block of sx by sy window pixels; the rest of
    // the window is black.
    VgaTextPicture expected(*font_);
    expected.draw(ScreenFrame{cells_, 9, 37, CursorShape::underline}, BlinkPhase{});
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const bool inside = x >= c.area.x && x < c.area.x + c.area.width && y >= c.area.y && y < c.area.y + c.area.height;
        const std::uint32_t want = inside ? expected.pixel((x - c.area.x) / c.sx, (y - c.area.y) / c.sy) : 0;
        if (canvas_->at(x, y) != want) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
    expectCellOnWindow(11, 39, 'L', kLightRed, 0, c.sx, c.sy);
    expectCellOnWindow(13, 40, 0xDB, kYellow, kBlue, c.sx, c.sy);
    expectCellOnWindow(1, 1, 0xC4, 0x55FF55, kBlue, c.sx, c.sy);
  }
}

TEST_F(WindowDisplayTest, AWindowSmallerThanThePictureShowsItWholeAndBlackAround) {
  open(600, 500);
  put(1, 1, 0xDB, 0x0F);
  put(25, 80, 0xDB, 0x0F);
  present();
  const PixelRect area = display_->pictureArea();
  EXPECT_EQ(area, (PixelRect{0, 83, 600, 333}));
  // The full blocks of the corners reach the area's corners; outside it all
  // is black.
  EXPECT_EQ(canvas_->at(0, area.y), 0xFFFFFFu);
  EXPECT_EQ(canvas_->at(599, area.y + area.height - 1), 0xFFFFFFu);
  EXPECT_EQ(canvas_->at(0, area.y - 1), 0u);
  EXPECT_EQ(canvas_->at(599, area.y + area.height), 0u);
}

TEST_F(WindowDisplayTest, OnlyWhatChangedIsDrawnAndShown) {
  open(1440, 800);
  present();
  takeShown();

  present();
  EXPECT_TRUE(takeShown().empty()) << "the same frame again";

  put(11, 39, 'H', 0x0C);
  present();
  EXPECT_EQ(takeShown(), (std::vector<std::vector<PixelRect>>{{band(11, 2)}})) << "one changed cell";
  expectCellOnWindow(11, 39, 'H', kLightRed, 0, 2, 2);

  present(CursorShape::hidden, 9, 37);
  EXPECT_TRUE(takeShown().empty()) << "a hidden cursor moved";

  put(3, 1, 'a', 0x0E);
  put(4, 1, 'b', 0x0E);
  put(20, 1, 'c', 0x0E);
  present();
  EXPECT_EQ(takeShown(), (std::vector<std::vector<PixelRect>>{
                             {PixelRect{0, 64, 1440, 64}, band(20, 2)}}))
      << "adjacent rows in one band";

  present(CursorShape::underline, 9, 37);
  EXPECT_EQ(takeShown(), (std::vector<std::vector<PixelRect>>{{band(9, 2)}})) << "the cursor mark shown";
  present(CursorShape::underline, 10, 37);
  EXPECT_EQ(takeShown(), (std::vector<std::vector<PixelRect>>{{PixelRect{0, 256, 1440, 64}}}))
      << "the mark moved down a row: the row it left and the row it reached";
}

TEST_F(WindowDisplayTest, TheCursorMarkBlinksEightFramesOnEightOff) {
  open(720, 400);
  put(9, 37, '5', 0x0F);
  present();
  EXPECT_EQ(display_->nextChange(), kForever) << "nothing blinks: no wake-ups";

  present(CursorShape::underline, 9, 38);
  takeShown();
  const int markY = 8 * kCellHeight + kCellHeight - 1;  // the bottom scan line of row 9
  EXPECT_EQ(canvas_->at(37 * kCellWidth, markY), 0xAAAAAAu) << "the mark in the cell's grey";
  for (int n = 8; n <= 32; n += 8) {
    SCOPED_TRACE("frame " + std::to_string(n));
    ASSERT_EQ(display_->nextChange(), frameStart(n));
    now_ = frameStart(n) - 1;
    display_->update();
    EXPECT_TRUE(takeShown().empty()) << "before the frame boundary";
    now_ = frameStart(n);
    display_->update();
    EXPECT_EQ(takeShown(), (std::vector<std::vector<PixelRect>>{{band(9, 1)}}));
    const bool markOn = (n / 8) % 2 == 0;
    EXPECT_EQ(canvas_->at(37 * kCellWidth, markY), markOn ? 0xAAAAAAu : 0u);
  }

  // Hidden again: no more wake-ups.
  present(CursorShape::hidden, 9, 38);
  takeShown();
  EXPECT_EQ(display_->nextChange(), kForever);

  // Shown in its off phase: nothing to draw yet, but its on phase is due.
  now_ = frameStart(40);
  present(CursorShape::underline, 9, 38);
  EXPECT_TRUE(takeShown().empty());
  ASSERT_EQ(display_->nextChange(), frameStart(48));
  now_ = frameStart(48);
  display_->update();
  EXPECT_EQ(takeShown(), (std::vector<std::vector<PixelRect>>{{band(9, 1)}}));
  EXPECT_EQ(canvas_->at(37 * kCellWidth, markY), 0xAAAAAAu);
}

TEST_F(WindowDisplayTest, BlinkingTextTurnsEverySixteenFramesAndOnlyWithInk) {
  open(720, 400);
  put(5, 5, ' ', 0x9E);  // a blinking blank shows nothing of it
  present();
  EXPECT_EQ(display_->nextChange(), kForever);

  put(5, 6, 'X', 0x8C);
  present();
  takeShown();
  const auto [x, y] = inkOf('X', 5, 6);
  EXPECT_EQ(canvas_->at(x, y), kLightRed) << "an X in its first phase";
  ASSERT_EQ(display_->nextChange(), frameStart(8));
  now_ = frameStart(8);
  display_->update();
  EXPECT_TRUE(takeShown().empty()) << "the cursor's period turns, the text's does not";
  ASSERT_EQ(display_->nextChange(), frameStart(16));
  now_ = frameStart(16);
  display_->update();
  EXPECT_EQ(takeShown(), (std::vector<std::vector<PixelRect>>{{band(5, 1)}}));
  EXPECT_EQ(canvas_->at(x, y), 0u) << "the X hidden";

  // A wait that wakes late draws the phase of the moment it wakes.
  now_ = frameStart(40);
  EXPECT_LT(display_->nextChange(), now_);
  display_->update();
  EXPECT_EQ(takeShown().size(), 1u);
  EXPECT_EQ(canvas_->at(x, y), kLightRed) << "frame 40 lies in a shown phase";
}

TEST_F(WindowDisplayTest, TheBellFlashesThePictureOnceInItsInterval) {
  open(720, 400);
  put(11, 39, 'L', 0x0C);
  present();
  takeShown();
  const PixelRect whole{0, 0, 720, 400};
  const auto [x, y] = inkOf('L', 11, 39);

  now_ = 1000;
  display_->ringBell();
  EXPECT_EQ(takeShown(), (std::vector<std::vector<PixelRect>>{{whole}}));
  EXPECT_EQ(canvas_->at(x, y), kLightRed ^ 0xFFFFFFu) << "inverted";
  EXPECT_EQ(canvas_->at(0, 0), 0xFFFFFFu) << "black inverted";
  EXPECT_EQ(display_->nextChange(), now_ + PictureDisplay::kBellFlash);

  now_ += PictureDisplay::kBellFlash;
  display_->update();
  EXPECT_EQ(takeShown(), (std::vector<std::vector<PixelRect>>{{whole}}));
  EXPECT_EQ(canvas_->at(x, y), kLightRed);
  EXPECT_EQ(display_->nextChange(), kForever);

  now_ = 1000 + PictureDisplay::kBellInterval - 1;
  display_->ringBell();
  EXPECT_TRUE(takeShown().empty()) << "a second bell within the interval";
  now_ = 1000 + PictureDisplay::kBellInterval;
  display_->ringBell();
  EXPECT_EQ(takeShown().size(), 1u);
  EXPECT_EQ(canvas_->at(x, y), kLightRed ^ 0xFFFFFFu);
}

TEST_F(WindowDisplayTest, AResizedWindowIsDrawnWholeWithItsNewPlace) {
  open(720, 400);
  put(1, 1, 0xDB, 0x0F);
  present();
  takeShown();

  canvas_->resize(1600, 1000);
  display_->canvasChanged();
  EXPECT_EQ(display_->pictureArea(), (PixelRect{80, 100, 1440, 800}));
  EXPECT_EQ(takeShown(), (std::vector<std::vector<PixelRect>>{{PixelRect{0, 0, 1600, 1000}}}));
  EXPECT_EQ(canvas_->at(0, 0), 0u) << "letterbox, where the old picture was";
  EXPECT_EQ(canvas_->at(80, 100), 0xFFFFFFu);
  EXPECT_EQ(canvas_->at(80 + 17, 100 + 31), 0xFFFFFFu) << "the block's last pixel at scale 2";
  EXPECT_EQ(canvas_->at(80 + 18, 100), 0u);
}

TEST_F(WindowDisplayTest, AWindowWithoutPixelsIsDrawnWholeWhenItHasThemAgain) {
  open(720, 400);
  present(CursorShape::underline, 1, 1);
  takeShown();
  canvas_->lose();
  put(2, 2, 'Z', 0x0F);
  present(CursorShape::underline, 1, 1);
  EXPECT_TRUE(takeShown().empty());
  EXPECT_EQ(display_->nextChange(), kForever) << "no blink wake-ups without pixels";

  canvas_->regain();
  display_->canvasChanged();
  EXPECT_EQ(takeShown(), (std::vector<std::vector<PixelRect>>{{PixelRect{0, 0, 720, 400}}}));
  expectCellOnWindow(2, 2, 'Z', 0xFFFFFF, 0, 1, 1);

  // Uncovered: the same pixels are shown again, nothing drawn anew.
  display_->exposed();
  EXPECT_EQ(takeShown(), (std::vector<std::vector<PixelRect>>{{PixelRect{0, 0, 720, 400}}}));
}

}  // namespace
}  // namespace torva
