#pragma once
// The installed PC font's glyph bits, read straight from the file for the
// tests to compare with: a PSF1 header of 4 bytes, then 16 bytes a glyph.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/PsfFont.h"
#include "platform/posix/PsfFontFile.h"

namespace torva {

class PcFontFile {
 public:
  PcFontFile() {
    gzFile file = ::gzopen(kPcFontPath, "rb");
    if (file == nullptr) return;
    std::uint8_t buffer[4096];
    int count = 0;
    while ((count = ::gzread(file, buffer, sizeof buffer)) > 0) bytes_.insert(bytes_.end(), buffer, buffer + count);
    ::gzclose(file);
  }
  // Whether the file holds a PSF1 header of 8x16 glyphs and 256 of them.
  bool usable() const {
    return bytes_.size() >= 4 + 256 * 16 && bytes_[0] == 0x36 && bytes_[1] == 0x04 && bytes_[3] == 16;
  }
  std::uint8_t line(std::uint8_t code, int line) const {
    return bytes_[4 + static_cast<std::size_t>(code) * 16 + static_cast<std::size_t>(line)];
  }
  bool pixel(std::uint8_t code, int line, int x) const { return (this->line(code, line) & (0x80 >> x)) != 0; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace torva
