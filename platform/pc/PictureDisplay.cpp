#include "platform/pc/PictureDisplay.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace torva {
namespace {

constexpr std::uint32_t kAllRows = (1u << kScreenRows) - 1;
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kInverted = 0xFFFFFF;

// The first window row at or after the picture row `y`, for a picture
// `height` rows high on the window.
int firstWindowRow(int y, int height) {
  return static_cast<int>((static_cast<std::int64_t>(y) * height + kPictureHeight - 1) / kPictureHeight);
}

}  // namespace

PictureDisplay::PictureDisplay(const PsfFont& font, PixelCanvas& canvas, PictureAspect aspect, Clock clock)
    : canvas_(canvas), picture_(font), aspect_(aspect), clock_(std::move(clock)), start_(clock_()) {}

void PictureDisplay::present(const ScreenFrame& frame) {
  frame_ = frame;
  render(false);
}

void PictureDisplay::ringBell() {
  const PitTime now = clock_();
  if (lastBell_ && now - *lastBell_ < kBellInterval) return;
  lastBell_ = now;
  flashEnd_ = now + kBellFlash;
  render(false);
}

PitTime PictureDisplay::nextChange() const {
  if (!drawnAll_) return kForever;  // nothing to draw into until the window changes
  PitTime next = kForever;
  if (flashShown_) next = flashEnd_;
  if (blinks_) next = std::min(next, start_ + nextBlinkChange(drawnAt_ - start_));
  return next;
}

void PictureDisplay::update() { render(false); }

void PictureDisplay::canvasChanged() { render(true); }

void PictureDisplay::exposed() {
  if (!drawnAll_) {
    render(true);
    return;
  }
  const PixelRect whole{0, 0, canvasWidth_, canvasHeight_};
  show(std::span(&whole, 1));
}

void PictureDisplay::render(bool everything) {
  const PitTime now = clock_();
  const CanvasPixels canvas = canvas_.pixels();
  if (canvas.data == nullptr || canvas.width <= 0 || canvas.height <= 0) {
    drawnAll_ = false;
    return;
  }
  if (canvas.width != canvasWidth_ || canvas.height != canvasHeight_) {
    canvasWidth_ = canvas.width;
    canvasHeight_ = canvas.height;
    area_ = pictureDestination(canvas.width, canvas.height, aspect_);
    sourceColumn_.resize(static_cast<std::size_t>(area_.width));
    for (int x = 0; x < area_.width; ++x) {
      sourceColumn_[static_cast<std::size_t>(x)] =
          static_cast<int>(static_cast<std::int64_t>(x) * kPictureWidth / area_.width);
    }
    everything = true;
  }
  everything = everything || !drawnAll_;
  const BlinkPhase phase = blinkPhaseAt(now - start_);
  const bool flash = now < flashEnd_;
  const ScreenFrame& frame = frame_;
  const bool flashTurned = flash != flashShown_;
  // Whether a turn of either phase would show: the cursor mark is shown, or
  // a blinking cell has ink (also for a frame that shows nothing new in
  // this phase, such as a cursor mark shown in its off phase).
  const BlinkPhase turned{!phase.textShown, !phase.cursorShown};
  if (!everything && !flashTurned && !picture_.differs(frame, phase)) {
    drawnAt_ = now;  // what the window shows is this moment's picture too
    blinks_ = picture_.differs(frame, turned);
    return;
  }

  std::uint32_t rows = picture_.draw(frame, phase);
  drawnAt_ = now;
  blinks_ = picture_.differs(frame, turned);
  flashShown_ = flash;
  if (everything || flashTurned) rows = kAllRows;
  const std::uint32_t invert = flash ? kInverted : 0;

  if (everything) fillLetterbox(canvas);
  // Runs of text rows, each one band of the window.
  std::array<PixelRect, kScreenRows> bands;
  std::size_t count = 0;
  for (int row = 1; row <= kScreenRows;) {
    if ((rows & (1u << (row - 1))) == 0) {
      ++row;
      continue;
    }
    int last = row;
    while (last < kScreenRows && (rows & (1u << last)) != 0) ++last;
    const int top = firstWindowRow((row - 1) * kCellHeight, area_.height);
    const int bottom = firstWindowRow(last * kCellHeight, area_.height);
    scaleRows(canvas, top, bottom, invert);
    if (bottom > top) bands[count++] = PixelRect{area_.x, area_.y + top, area_.width, bottom - top};
    row = last + 1;
  }
  if (everything) {
    const PixelRect whole{0, 0, canvas.width, canvas.height};
    show(std::span(&whole, 1));
  } else if (count > 0) {
    show(std::span(bands.data(), count));
  }
  drawnAll_ = true;
}

// Window rows [top, bottom) of the picture's area, nearest neighbour: each
// takes the picture row it falls on; a row that falls on the same picture
// row as the one above it is a copy of that one.
void PictureDisplay::scaleRows(const CanvasPixels& canvas, int top, int bottom, std::uint32_t invert) {
  const std::vector<std::uint32_t>& source = picture_.pixels();
  int previous = -1;
  for (int y = top; y < bottom; ++y) {
    const int sourceRow = static_cast<int>(static_cast<std::int64_t>(y) * kPictureHeight / area_.height);
    std::uint32_t* out = canvas.data + static_cast<std::ptrdiff_t>(area_.y + y) * canvas.pitch + area_.x;
    if (sourceRow == previous) {
      std::memcpy(out, out - canvas.pitch, static_cast<std::size_t>(area_.width) * sizeof(std::uint32_t));
      continue;
    }
    const std::uint32_t* in = source.data() + static_cast<std::ptrdiff_t>(sourceRow) * kPictureWidth;
    for (int x = 0; x < area_.width; ++x) out[x] = in[sourceColumn_[static_cast<std::size_t>(x)]] ^ invert;
    previous = sourceRow;
  }
}

void PictureDisplay::fillLetterbox(const CanvasPixels& canvas) {
  for (int y = 0; y < canvas.height; ++y) {
    std::uint32_t* row = canvas.data + static_cast<std::ptrdiff_t>(y) * canvas.pitch;
    if (y < area_.y || y >= area_.y + area_.height) {
      std::fill(row, row + canvas.width, kBlack);
      continue;
    }
    std::fill(row, row + area_.x, kBlack);
    std::fill(row + area_.x + area_.width, row + canvas.width, kBlack);
  }
}

void PictureDisplay::show(std::span<const PixelRect> parts) {
  canvas_.show(parts);
  ++shows_;
}

}  // namespace torva
