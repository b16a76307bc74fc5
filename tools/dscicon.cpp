// dscicon: draws a full-screen image file as a square PNG icon.
//
//   dscicon FILE.DSC FONT SIZE OUT.PNG
//
// The screen is drawn as the game's window draws it: the VGA's 720x400
// picture of 9x16 cells, each glyph from the PC console font (PSF 1 with
// 8x16 glyphs in code page 437 order, gzip-compressed or plain, read as the
// window reads it) in its cell's colours, blinking text shown. The picture
// is then scaled down by area averaging to SIZE pixels wide and centred on a
// transparent SIZE x SIZE square. The build draws the game's icons from its
// title picture with it.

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
#include "platform/pc/PsfFont.h"
#include "platform/pc/VgaTextPicture.h"
#include "platform/posix/PsfFontFile.h"

namespace {

struct Failure {
  std::string message;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

torva::PsfFont readFont(const std::string& path) {
  torva::PsfFontLoad load = torva::loadPsfFont(path, torva::kCellHeight);
  if (!load.font) throw Failure{load.error};
  return std::move(*load.font);
}

// A pixel of the picture (0x00RRGGBB) as red, green and blue.
std::array<double, 3> channels(std::uint32_t rgb) {
  return {static_cast<double>(rgb >> 16), static_cast<double>((rgb >> 8) & 0xFF), static_cast<double>(rgb & 0xFF)};
}

// The screen as the window shows it, blinking text in its shown phase.
Picture drawScreen(const torva::ScreenCells& cells, const torva::PsfFont& font) {
  torva::VgaTextPicture vga(font);
  vga.draw(torva::ScreenFrame{cells, 1, 1, torva::CursorShape::hidden}, torva::BlinkPhase{});
  Picture picture;
  picture.width = torva::kPictureWidth;
  picture.height = torva::kPictureHeight;
  picture.pixels.resize(static_cast<std::size_t>(picture.width * picture.height * 4));
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const auto colour = channels(vga.pixel(x, y));
      for (int c = 0; c < 3; ++c) picture.at(x, y, c) = colour[static_cast<std::size_t>(c)];
      picture.at(x, y, 3) = 255;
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
  Picture screen = drawScreen(readFullScreenImage(argv[1]), readFont(argv[2]));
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
