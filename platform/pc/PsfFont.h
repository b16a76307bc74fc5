#pragma once
// The PC's 8-pixel-wide glyphs, parsed from the bytes of a PSF1 console
// font. Debian's console-data installs the VGA font with its 256 glyphs in
// code page 437 order, which is what the pictures are drawn with. Reading
// the (gzip compressed) file is the machine's: PsfFontFile.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace torva {

class PsfFont {
 public:
  static constexpr int kGlyphCount = 256;
  static constexpr int kGlyphWidth = 8;

  PsfFont(int height, std::vector<std::uint8_t> bits) : height_(height), bits_(std::move(bits)) {}

  int height() const { return height_; }
  // Scan line `line` (0 at the top) of the glyph of `code`: bit 7 is the
  // leftmost pixel.
  std::uint8_t scanLine(std::uint8_t code, int line) const {
    return bits_[static_cast<std::size_t>(code) * static_cast<std::size_t>(height_) +
                 static_cast<std::size_t>(line)];
  }

 private:
  int height_;
  std::vector<std::uint8_t> bits_;  // kGlyphCount glyphs of height_ bytes each
};

// A font, or the one-line reason there is none.
struct PsfFontLoad {
  std::optional<PsfFont> font;
  std::string error;
};

// Reads the first 256 glyphs of a PSF1 font from its (uncompressed) bytes. A
// Unicode table after the glyphs, and anything else there, is ignored. A
// font whose glyphs are not `height` lines high is refused, since the text
// picture's cells have a fixed height.
PsfFontLoad parsePsfFont(std::span<const std::uint8_t> bytes, int height);

}  // namespace torva
