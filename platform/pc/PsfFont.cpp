/*
 * Checks a font image step by step, from signature to glyph height to length, and copies out the
 * glyphs only once all of it holds. Each refusal returns no font and a phrase that reads on from a
 * file name.
 */
#include "platform/pc/PsfFont.h"

#include <cerrno>
#include <cstring>

namespace torva {
namespace {

constexpr std::uint8_t kPsf1Magic[] = {0x36, 0x04};
constexpr std::uint8_t kPsf2Magic[] = {0x72, 0xB5, 0x4A, 0x86};
constexpr std::size_t kPsf1HeaderSize = 4;
constexpr std::uint8_t kPsf1Mode512 = 0x01;  // 512 glyphs instead of 256


}  // namespace

PsfFontLoad parsePsfFont(std::span<const std::uint8_t> bytes, int height) {
  // The size test comes first so that memcmp stays inside short input.
  if (bytes.size() >= sizeof kPsf2Magic && std::memcmp(bytes.data(), kPsf2Magic, sizeof kPsf2Magic) == 0) {
    return {std::nullopt, "is a PSF2 font; only PSF1 fonts are read"};
  }
  if (bytes.size() < kPsf1HeaderSize || std::memcmp(bytes.data(), kPsf1Magic, sizeof kPsf1Magic) != 0) {
    return {std::nullopt, "is not a PSF1 font"};
  }
  const std::uint8_t mode = bytes[2];
  const int charSize = bytes[3];  // bytes per glyph: one per scan line
  if (charSize != height) {
    return {std::nullopt, "has glyphs " + std::to_string(charSize) + " lines high, not " + std::to_string(height)};
  }
  const std::size_t fileGlyphs = (mode & kPsf1Mode512) != 0 ? 512 : 256;
  const std::size_t glyphBytes = static_cast<std::size_t>(PsfFont::kGlyphCount) * static_cast<std::size_t>(charSize);
  // A 512-glyph file must hold all its glyphs though only 256 are kept: at 16 lines, 8196 bytes
  // rather than 4100.
  if (bytes.size() < kPsf1HeaderSize + fileGlyphs * static_cast<std::size_t>(charSize)) {
    return {std::nullopt, "is cut short: its glyphs are incomplete"};
  }
  const auto* first = bytes.data() + kPsf1HeaderSize;
  return {PsfFont(charSize, std::vector<std::uint8_t>(first, first + glyphBytes)), {}};
}

}  // namespace torva
