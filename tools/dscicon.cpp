// dscicon: draws a full-screen image file as a square PNG icon.
//
//   dscicon FILE.DSC FONT SIZE OUT.PNG
//
// Every cell is drawn with its glyph from a PC console font (PSF 1 or 2,
// gzip-compressed or plain; the Unicode table, when the font has one, finds
// each code page 437 glyph) in its foreground colour on its background
// colour. The whole screen is then scaled down by area averaging to SIZE
// pixels wide and centred on a transparent SIZE x SIZE square. The build
// draws the game's icons from its title picture with it.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "console/ScreenImage.h"
#include "platform/Cp437.h"

namespace {

using torva::kScreenColumns;
using torva::kScreenRows;

struct Failure {
  std::string message;
};

// The sixteen colours of the PC text palette.
constexpr std::array<std::array<std::uint8_t, 3>, 16> kPalette = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a file whole, inflating it when it is gzip-compressed.
std::string readMaybeCompressed(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) throw Failure{"cannot read " + path};
  std::string contents;
  char buffer[16384];
  int count;
  while ((count = gzread(file, buffer, sizeof buffer)) > 0) contents.append(buffer, static_cast<std::size_t>(count));
  const bool failed = count < 0;
  gzclose(file);
  if (failed) throw Failure{path + ": damaged compressed data"};
  return contents;
}

// ------------------------------------------------------------------ font

// A bitmap font with one glyph for each of the 256 PC codes.
struct Font {
  int width = 0;
  int height = 0;
  std::array<std::vector<bool>, 256> glyphs;  // height rows of width pixels

  bool ink(std::uint8_t code, int x, int y) const { return glyphs[code][static_cast<std::size_t>(y * width + x)]; }
};

std::uint32_t le32(const std::string& data, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(data[at + static_cast<std::size_t>(i)]);
  return value;
}

Font readPsf(const std::string& path) {
  const std::string data = readMaybeCompressed(path);
  const auto byte = [&data](std::size_t at) { return static_cast<std::uint8_t>(data[at]); };
  std::size_t glyphStart, glyphCount, glyphBytes;
  int width, height;
  bool psf2;
  if (data.size() >= 4 && byte(0) == 0x36 && byte(1) == 0x04) {
    psf2 = false;
    width = 8;
    height = byte(3);
    glyphStart = 4;
    glyphCount = (byte(2) & 0x01) ? 512 : 256;
    glyphBytes = static_cast<std::size_t>(height);
  } else if (data.size() >= 32 && le32(data, 0) == 0x864AB572) {
    psf2 = true;
    glyphStart = le32(data, 8);
    glyphCount = le32(data, 16);
    glyphBytes = le32(data, 20);
    height = static_cast<int>(le32(data, 24));
    width = static_cast<int>(le32(data, 28));
  } else {
    throw Failure{path + ": not a PSF font"};
  }
  const std::size_t rowBytes = static_cast<std::size_t>(width + 7) / 8;
  if (width <= 0 || height <= 0 || width > 32 || height > 64 || glyphCount < 256 ||
      glyphBytes < rowBytes * static_cast<std::size_t>(height) || data.size() < glyphStart + glyphCount * glyphBytes) {
    throw Failure{path + ": damaged PSF font"};
  }
  const bool hasTable = psf2 ? (le32(data, 12) & 0x01) != 0 : (byte(2) & 0x06) != 0;

  // Which glyph shows each Unicode code point: the single code points of
  // the table; the sequences after the start mark are not needed.
  std::vector<std::pair<char32_t, std::size_t>> table;
  if (hasTable) {
    std::size_t at = glyphStart + glyphCount * glyphBytes;
    for (std::size_t glyph = 0; glyph < glyphCount && at < data.size(); ++glyph) {
      bool inSequence = false;
      while (at < data.size()) {
        if (!psf2) {
          if (at + 1 >= data.size()) throw Failure{path + ": damaged Unicode table"};
          const char32_t unit = byte(at) | byte(at + 1) << 8;
          at += 2;
          if (unit == 0xFFFF) break;
          if (unit == 0xFFFE) inSequence = true;
          if (!inSequence && unit != 0xFFFE) table.emplace_back(unit, glyph);
        } else {
          if (byte(at) == 0xFF) {
            ++at;
            break;
          }
          if (byte(at) == 0xFE) {
            inSequence = true;
            ++at;
            continue;
          }
          const char32_t point = torva::decodeUtf8(data, at);
          if (!inSequence) table.emplace_back(point, glyph);
        }
      }
    }
  }

  Font font;
  font.width = width;
  font.height = height;
  for (int code = 0; code < 256; ++code) {
    // A font without a table is in code page 437 order, as console fonts are.
    std::size_t glyph = static_cast<std::size_t>(code);
    if (hasTable) {
      const char32_t wanted = torva::cp437ToUnicode(static_cast<std::uint8_t>(code));
      const auto found = std::find_if(table.begin(), table.end(), [wanted](const auto& e) { return e.first == wanted; });
      if (found != table.end()) glyph = found->second;
    }
    std::vector<bool>& pixels = font.glyphs[static_cast<std::size_t>(code)];
    pixels.resize(static_cast<std::size_t>(width * height));
    const std::size_t base = glyphStart + glyph * glyphBytes;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t bits = byte(base + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x / 8));
        pixels[static_cast<std::size_t>(y * width + x)] = (bits >> (7 - x % 8)) & 1;
      }
    }
  }
  return font;
}

// ------------------------------------------------------------------ image

// An RGBA picture, four bytes a pixel, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<double> pixels;

  double& at(int x, int y, int channel) {
    return pixels[static_cast<std::size_t>((y * width + x) * 4 + channel)];
  }
};

torva::ScreenCells readFullScreenImage(const std::string& path) {
  const std::string image = readFile(path);
  if (image.size() < torva::kScreenImageHeaderSize + torva::kScreenBytes) {
    throw Failure{path + ": shorter than a full-screen image"};
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
  const torva::ScreenImageHeader header = torva::decodeScreenImageHeader(bytes);
  const torva::ScreenImageHeader full;
  if (header.segment != full.segment || header.offset != full.offset || header.length != full.length) {
    throw Failure{path + ": not a full-screen image"};
  }
  torva::ScreenCells cells{};
  torva::placeScreenImageData(header, bytes + torva::kScreenImageHeaderSize, header.length, cells);
  return cells;
}

// The screen as it shows: each cell's glyph in its colours (blinking shown
// as steady).
Picture drawScreen(const torva::ScreenCells& cells, const Font& font) {
  Picture picture;
  picture.width = kScreenColumns * font.width;
  picture.height = kScreenRows * font.height;
  picture.pixels.resize(static_cast<std::size_t>(picture.width * picture.height * 4));
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      const std::size_t cell = static_cast<std::size_t>((row * kScreenColumns + column) * 2);
      const std::uint8_t code = cells[cell];
      const std::uint8_t attribute = cells[cell + 1];
      const auto& foreground = kPalette[attribute & 0x0F];
      const auto& background = kPalette[(attribute >> 4) & 0x07];
      for (int y = 0; y < font.height; ++y) {
        for (int x = 0; x < font.width; ++x) {
          const auto& colour = font.ink(code, x, y) ? foreground : background;
          const int px = column * font.width + x;
          const int py = row * font.height + y;
          for (int c = 0; c < 3; ++c) picture.at(px, py, c) = colour[static_cast<std::size_t>(c)];
          picture.at(px, py, 3) = 255;
        }
      }
    }
  }
  return picture;
}

// For each of `to` pixels along one axis, the source pixels it covers when
// `from` pixels shrink to `to`, with the share of each.
std::vector<std::vector<std::pair<int, double>>> coverage(int from, int to) {
  std::vector<std::vector<std::pair<int, double>>> shares(static_cast<std::size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double start = i * step;
    const double end = start + step;
    for (int s = static_cast<int>(start); s < from && s < end; ++s) {
      const double part = std::min<double>(end, s + 1) - std::max<double>(start, s);
      if (part > 0) shares[static_cast<std::size_t>(i)].emplace_back(s, part / step);
    }
  }
  return shares;
}

// The picture shrunk to `size` pixels across, centred on a transparent
// square of that size.
Picture iconOf(Picture& screen, int size) {
  const int height = std::max(1, (screen.height * size + screen.width / 2) / screen.width);
  const auto across = coverage(screen.width, size);
  const auto down = coverage(screen.height, height);
  Picture icon;
  icon.width = size;
  icon.height = size;
  icon.pixels.assign(static_cast<std::size_t>(size * size * 4), 0.0);
  const int top = (size - height) / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < size; ++x) {
      for (const auto& [sy, wy] : down[static_cast<std::size_t>(y)]) {
        for (const auto& [sx, wx] : across[static_cast<std::size_t>(x)]) {
          for (int c = 0; c < 4; ++c) icon.at(x, top + y, c) += screen.at(sx, sy, c) * wx * wy;
        }
      }
    }
  }
  return icon;
}

// ------------------------------------------------------------------ PNG

void appendBig32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void appendChunk(std::string& out, const char* type, const std::string& data) {
  appendBig32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  appendBig32(out, static_cast<std::uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An 8-bit RGBA PNG: each row unfiltered, the whole compressed with zlib.
std::string encodePng(Picture& picture) {
  std::string raw;
  for (int y = 0; y < picture.height; ++y) {
    raw += '\0';
    for (int x = 0; x < picture.width; ++x) {
      for (int c = 0; c < 4; ++c) {
        raw += static_cast<char>(static_cast<std::uint8_t>(std::clamp(picture.at(x, y, c) + 0.5, 0.0, 255.0)));
      }
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    throw Failure{"cannot compress the picture"};
  }
  packed.resize(packedSize);

  std::string header;
  appendBig32(header, static_cast<std::uint32_t>(picture.width));
  appendBig32(header, static_cast<std::uint32_t>(picture.height));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter choice, no interlace
  std::string png = "\x89PNG\r\n\x1A\n";
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", packed);
  appendChunk(png, "IEND", "");
  return png;
}

int run(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: dscicon FILE.DSC FONT SIZE OUT.PNG\n";
    return 2;
  }
  const std::string size = argv[3];
  if (size.empty() || size.size() > 4 || size.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(size) < 1) {
    throw Failure{"SIZE must be a number of pixels from 1 to 9999"};
  }
  Picture screen = drawScreen(readFullScreenImage(argv[1]), readPsf(argv[2]));
  Picture icon = iconOf(screen, std::stoi(size));
  const std::string png = encodePng(icon);
  std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
  out << png;
  out.close();
  if (!out) {
    std::remove(argv[4]);
    throw Failure{std::string("cannot write ") + argv[4]};
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Failure& failure) {
    std::cerr << "dscicon: " << failure.message << "\n";
    return 1;
  }
}
