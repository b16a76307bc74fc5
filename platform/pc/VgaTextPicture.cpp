#include "platform/pc/VgaTextPicture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace torva {
namespace {

// The display frame shown at a moment; frames start at 0 with the display.
// Exact in 64 bits for thousands of years.
std::int64_t frameAt(PitTime sinceStart) {
  return std::max<PitTime>(sinceStart, 0) * kDisplayFramesPerSecond / kPitClockHz;
}

// The VGA copies a glyph's 8th pixel column into the 9th for the codes of
// the line-drawing characters, so that their lines join across cells.
constexpr bool extendsIntoNinthColumn(std::uint8_t code) { return code >= 0xC0 && code <= 0xDF; }

constexpr std::uint8_t kBlinkBit = 0x80;

// For each byte of a glyph's scan line, a mask of all ones for every set
// bit, leftmost first: a line becomes pixels in a few vector operations.
constexpr auto kBitMasks = [] {
  std::array<std::array<std::uint32_t, 8>, 256> masks{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    for (unsigned x = 0; x < 8; ++x) masks[bits][x] = (bits & (0x80u >> x)) != 0 ? 0xFFFFFFFFu : 0u;
  }
  return masks;
}();

std::uint32_t foregroundOf(std::uint8_t attribute) { return kTextPalette[attribute & 0x0F]; }
std::uint32_t backgroundOf(std::uint8_t attribute) { return kTextPalette[(attribute >> 4) & 0x07]; }

// The cursor mark as it shows in one frame: its cell and its drawn shape, or
// hidden.
struct ShownCursor {
  int row = 0;
  int column = 0;
  CursorShape shape = CursorShape::hidden;
  friend bool operator==(const ShownCursor&, const ShownCursor&) = default;
};

ShownCursor shownCursor(int row, int column, CursorShape shape, BlinkPhase phase) {
  const CursorShape drawn = drawnCursorShape(shape);
  if (drawn == CursorShape::hidden || !phase.cursorShown) return {};
  return {std::clamp(row, 1, kScreenRows), std::clamp(column, 1, kScreenColumns), drawn};
}

// The scan lines the cursor mark covers: the bottom one for the underline,
// the lower half for the half block.
int cursorTopLine(CursorShape drawn) { return drawn == CursorShape::halfBlock ? kCellHeight / 2 : kCellHeight - 1; }

}  // namespace

BlinkPhase blinkPhaseAt(PitTime sinceStart) {
  const std::int64_t frame = frameAt(sinceStart);
  return {(frame / kTextBlinkFrames) % 2 == 0, (frame / kCursorBlinkFrames) % 2 == 0};
}

PitTime nextBlinkChange(PitTime sinceStart) {
  // Every change of either phase falls on a boundary of the cursor's period.
  const std::int64_t next = (frameAt(sinceStart) / kCursorBlinkFrames + 1) * kCursorBlinkFrames;
  // The first moment of that frame.
  return (next * kPitClockHz + kDisplayFramesPerSecond - 1) / kDisplayFramesPerSecond;
}

CursorShape drawnCursorShape(CursorShape shape) {
  return shape == CursorShape::original ? CursorShape::underline : shape;
}

VgaTextPicture::VgaTextPicture(const PsfFont& font)
    : font_(font), pixels_(static_cast<std::size_t>(kPictureWidth) * kPictureHeight, 0) {
  if (font.height() != kCellHeight) throw std::invalid_argument("the text picture needs a font of 16-line glyphs");
  for (int code = 0; code < PsfFont::kGlyphCount; ++code) {
    for (int line = 0; line < kCellHeight; ++line) {
      if (font.scanLine(static_cast<std::uint8_t>(code), line) != 0) inked_[static_cast<std::size_t>(code)] = true;
    }
  }
}

bool VgaTextPicture::differs(const ScreenFrame& frame, BlinkPhase phase) const {
  if (!drawn_) return true;
  if (frame.cells != frame_.cells) return true;
  if (shownCursor(frame.cursorRow, frame.cursorColumn, frame.cursorShape, phase) !=
      shownCursor(frame_.cursorRow, frame_.cursorColumn, frame_.cursorShape, phase_)) {
    return true;
  }
  if (phase.textShown == phase_.textShown) return false;
  // The text phase changed: it shows wherever a blinking cell has a glyph
  // whose foreground differs from its background.
  for (std::size_t i = 0; i < frame_.cells.size(); i += 2) {
    const std::uint8_t code = frame_.cells[i];
    const std::uint8_t attribute = frame_.cells[i + 1];
    if ((attribute & kBlinkBit) != 0 && inked_[code] && foregroundOf(attribute) != backgroundOf(attribute)) {
      return true;
    }
  }
  return false;
}

std::uint32_t VgaTextPicture::draw(const ScreenFrame& frame, BlinkPhase phase) {
  // Only cells whose pixels change are drawn: a changed cell, a blinking one
  // when the text phase turns, and the cell the cursor mark leaves.
  const ShownCursor before =
      drawn_ ? shownCursor(frame_.cursorRow, frame_.cursorColumn, frame_.cursorShape, phase_) : ShownCursor{};
  const bool textPhaseTurned = !drawn_ || phase.textShown != phase_.textShown;
  std::uint32_t rowsDrawn = 0;
  for (int row = 1; row <= kScreenRows; ++row) {
    std::array<CellPen, kScreenColumns> pens;
    std::size_t count = 0;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const auto offset = static_cast<std::size_t>(cellOffset(row, column));
      const std::uint8_t code = frame.cells[offset];
      const std::uint8_t attribute = frame.cells[offset + 1];
      const bool changed = !drawn_ || code != frame_.cells[offset] || attribute != frame_.cells[offset + 1] ||
                           (textPhaseTurned && (attribute & kBlinkBit) != 0);
      const bool markLeaves = before.shape != CursorShape::hidden && before.row == row && before.column == column;
      if (changed || markLeaves) pens[count++] = penFor(column, code, attribute, phase.textShown);
    }
    if (count > 0) {
      drawRow(row, std::span(pens.data(), count));
      rowsDrawn |= 1u << (row - 1);
    }
  }
  const ShownCursor cursor = shownCursor(frame.cursorRow, frame.cursorColumn, frame.cursorShape, phase);
  if (cursor.shape != CursorShape::hidden) {
    // The mark takes the colour of its cell's foreground, blinking or not.
    const std::uint32_t colour =
        foregroundOf(frame.cells[static_cast<std::size_t>(cellOffset(cursor.row, cursor.column)) + 1]);
    const int left = (cursor.column - 1) * kCellWidth;
    for (int line = cursorTopLine(cursor.shape); line < kCellHeight; ++line) {
      std::uint32_t* out = &pixels_[static_cast<std::size_t>((cursor.row - 1) * kCellHeight + line) * kPictureWidth +
                                    static_cast<std::size_t>(left)];
      std::fill(out, out + kCellWidth, colour);
    }
    rowsDrawn |= 1u << (cursor.row - 1);
  }
  drawn_ = true;
  frame_ = frame;
  phase_ = phase;
  return rowsDrawn;
}

VgaTextPicture::CellPen VgaTextPicture::penFor(int column, std::uint8_t code, std::uint8_t attribute,
                                               bool textShown) const {
  const std::uint32_t background = backgroundOf(attribute);
  // Blinking text in its hidden phase leaves only the background.
  const std::uint32_t foreground = (attribute & kBlinkBit) != 0 && !textShown ? background : foregroundOf(attribute);
  // The 9th column repeats the 8th (bit 0) or stays background.
  return {(column - 1) * kCellWidth, code, extendsIntoNinthColumn(code) ? 1u : 0u, background, foreground ^ background};
}

void VgaTextPicture::drawRow(int row, std::span<const CellPen> pens) {
  // Scan line by scan line, so that the pixels are written in memory order.
  for (int line = 0; line < kCellHeight; ++line) {
    std::uint32_t* base = &pixels_[static_cast<std::size_t>((row - 1) * kCellHeight + line) * kPictureWidth];
    for (const CellPen& pen : pens) {
      const unsigned bits = font_.scanLine(pen.code, line);
      std::uint32_t* out = base + pen.left;
      // Without branches: a set bit selects the foreground.
      const std::array<std::uint32_t, 8>& select = kBitMasks[bits];
      for (int x = 0; x < PsfFont::kGlyphWidth; ++x) out[x] = pen.background ^ (pen.ink & select[static_cast<std::size_t>(x)]);
      out[PsfFont::kGlyphWidth] = pen.background ^ (pen.ink & (0u - (bits & pen.ninthMask)));
    }
  }
}

}  // namespace torva
