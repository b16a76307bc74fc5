#pragma once
// Screen image files: a 7-byte header (kind, segment, offset, length) and
// the data bytes, copied straight into the screen's cells.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/interface/Display.h"
#include "platform/interface/ErrorNumber.h"
#include "platform/interface/FileSystem.h"

namespace torva {

class TextScreen;
class FatalErrorReport;

inline constexpr std::size_t kScreenImageHeaderSize = 7;
inline constexpr std::uint8_t kScreenImageKind = 0xFD;
// The colour text screen's window in real-mode memory.
inline constexpr std::uint32_t kScreenWindowStart = 0xB8000;
inline constexpr std::uint16_t kScreenSegment = 0xB800;

struct ScreenImageHeader {
  std::uint8_t kind = kScreenImageKind;
  std::uint16_t segment = kScreenSegment;
  std::uint16_t offset = 0;
  std::uint16_t length = kScreenBytes;
};

// The file's format, shared by the loader and the image tools.

// Little-endian fields, in file order.
inline ScreenImageHeader decodeScreenImageHeader(const std::uint8_t* bytes) {
  const auto word = [bytes](int at) { return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
  return {bytes[0], word(1), word(3), word(5)};
}

inline void encodeScreenImageHeader(const ScreenImageHeader& header, std::uint8_t* bytes) {
  bytes[0] = header.kind;
  const std::uint16_t words[] = {header.segment, header.offset, header.length};
  for (int i = 0; i < 3; ++i) {
    bytes[1 + 2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
    bytes[2 + 2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
  }
}

// Where data byte i of an image goes in the cells, or -1 when its address
// (segment:(offset + i), the offset wrapping within its segment) lies
// outside the screen window. Such bytes are dropped.
inline long screenCellIndex(const ScreenImageHeader& header, std::size_t i) {
  const std::uint32_t offset = (header.offset + i) & 0xFFFF;
  const std::uint32_t linear = header.segment * 16u + offset;
  if (linear < kScreenWindowStart || linear >= kScreenWindowStart + kScreenBytes) return -1;
  return static_cast<long>(linear - kScreenWindowStart);
}

// Copies the first `count` data bytes to their places in `cells`, dropping
// those outside the window.
inline void placeScreenImageData(const ScreenImageHeader& header, const std::uint8_t* data, std::size_t count,
                                 ScreenCells& cells) {
  for (std::size_t i = 0; i < count; ++i) {
    const long index = screenCellIndex(header, i);
    if (index >= 0) cells[static_cast<std::size_t>(index)] = data[i];
  }
}

// The error of a file name, or none for a name that may be opened: "Bad
// file name or number" for an empty one, "Illegal function call" for a
// device name, "Bad file name" for a malformed one.
ErrorNumber checkScreenImageName(std::string_view fileName);

class ScreenImageLoader {
 public:
  ScreenImageLoader(FileSystemDevice& files, TextScreen& screen, FatalErrorReport& report);

  // Loads the image named by `fileName` into its destination. Any failure
  // ends the program with a fatal error report; the file is closed first.
  void loadScreenImage(std::string_view fileName);

 private:
  FileSystemDevice& files_;
  TextScreen& screen_;
  FatalErrorReport& report_;
};

}  // namespace torva
