// dscimage: builds, shows and takes apart screen image files.
//
//   dscimage compile SOURCE OUT.DSC     the editable text form -> a full-screen image
//   dscimage decompile FILE.DSC SOURCE  an image -> the editable text form
//   dscimage show FILE.DSC              the image in the terminal, in colour
//
// The text form holds the 25 rows of 80 cells in layers; its own header
// comment (written by decompile) explains it.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "console/ScreenImage.h"
#include "platform/interface/Cp437.h"
#include "platform/interface/TextColors.h"

namespace torva {
namespace {

constexpr char32_t kNullGlyph = 0x2400;  // "␀" stands for code 0, which the PC shows as a blank
constexpr std::uint8_t kBlank = 32;

constexpr const char* kSourceHeader =
    "# torva screen image: the 25 rows of 80 cells of the text screen, in layers.\n"
    "# Build it with \"dscimage compile SOURCE OUT.DSC\"; \"dscimage decompile\" writes this form.\n"
    "#\n"
    "# [characters]  25 lines, the characters as UTF-8, one cell per character, in\n"
    "#               the glyphs of the PC character set (code page 437): box drawing\n"
    "#               such as \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x94\x82, "
    "blocks \xE2\x96\x88\xE2\x96\x80\xE2\x96\x84\xE2\x96\x8C\xE2\x96\x90, "
    "shades \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93, and the rest. A line shorter\n"
    "#               than 80 is filled with blanks. \xE2\x90\x80 stands for code 0. No tabs.\n"
    "# [foreground]  25 lines of exactly 80 hex digits, the colour of each cell:\n"
    "#               0 black       1 blue           2 green         3 cyan\n"
    "#               4 red         5 magenta        6 brown         7 grey\n"
    "#               8 dark grey   9 light blue     A light green   B light cyan\n"
    "#               C light red   D light magenta  E yellow        F white\n"
    "# [background]  optional; 25 lines of 80 hex digits: 0-7 the background colour\n"
    "#               (the first eight above), 8-F the same colour blinking. Without\n"
    "#               this layer every cell is on black.\n"
    "# Lines starting with \"#\" and empty lines between the layers are ignored.\n";

using Cells = ScreenCells;

Cells blankScreen() { return blankScreenCells(kPlainAttribute); }

// Thrown from any depth and caught in main, which prints the message after the program's name and
// exits with 1.
struct Failure {
  std::string message;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The contents are complete before this is called, so a source that does not compile leaves an
// existing output file as it was.
void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  // Closing flushes the buffer, so a full disk may show only now; the stream is tested after this,
  // and a partly written file is removed.
  out.close();
  if (!out) {
    std::remove(path.c_str());
    throw Failure{"cannot write " + path};
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ---------------------------------------------------------------- compile

std::string compileSource(const std::string& source, const std::string& sourceName) {
  std::vector<std::string> lines;
  std::istringstream in(source);
  for (std::string line; std::getline(in, line);) {
    // A carriage return left by CRLF line ends would make a colour row 81 bytes long and count as
    // a character in a text row.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // Takes an index from 0 and reports a line number from 1. It always throws, and the code below
  // relies on that: `seen` is dereferenced right after its null check.
  const auto fail = [&](std::size_t lineIndex, const std::string& what) {
    throw Failure{sourceName + ":" + std::to_string(lineIndex + 1) + ": " + what};
  };

  Cells cells = blankScreen();
  bool haveCharacters = false, haveForeground = false, haveBackground = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // This applies only between layers. The 25 rows after a layer name are read without it, so a
    // character row may begin with "#", and an empty one leaves its cells blank.
    if (line.empty() || line[0] == '#') continue;
    // The pointer tells which layer is being read as well as whether it was given before. Layers
    // may come in any order, since each one changes only its own part of a cell.
    bool* seen = line == "[characters]"   ? &haveCharacters
                 : line == "[foreground]" ? &haveForeground
                 : line == "[background]" ? &haveBackground
                                          : nullptr;
    if (seen == nullptr) fail(i, "expected [characters], [foreground] or [background]");
    if (*seen) fail(i, line + " given twice");
    *seen = true;
    // The last row is at i + 25. With the name at index 0, 26 lines are enough and 25 are not;
    // blank rows at the bottom of the screen must still be there as empty lines.
    if (i + kScreenRows >= lines.size()) fail(i, line + " needs 25 lines after it");
    for (int row = 0; row < kScreenRows; ++row) {
      const std::size_t at = i + 1 + static_cast<std::size_t>(row);
      const std::string& text = lines[at];
      if (seen == &haveCharacters) {
        std::size_t pos = 0;
        int column = 0;
        // decodeUtf8 moves `pos` past the character it reads, so `column` counts characters while
        // `pos` counts bytes.
        while (pos < text.size()) {
          const char32_t glyph = decodeUtf8(text, pos);
          std::uint8_t code = 0;
          if (glyph == kNullGlyph) {
            code = 0;
          } else if (const auto found = unicodeToCp437(glyph)) {
            code = *found;
          } else {
            // Large enough for any value: "U+", at most eight hex digits and the terminating null
            // take 11 bytes.
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(glyph));
            fail(at, "column " + std::to_string(column + 1) + ": " + hex + " is not a character of the PC set");
          }
          // Tested before the store, so an 81st character, even a space, is refused instead of
          // being written past the end of its row.
          if (column >= kScreenColumns) fail(at, "more than 80 characters");
          cells[static_cast<std::size_t>(cellOffset(row + 1, column + 1))] = code;
          ++column;
        }
      } else {
        if (text.size() != kScreenColumns) fail(at, "needs exactly 80 hex digits");
        for (int column = 0; column < kScreenColumns; ++column) {
          const int value = hexValue(text[static_cast<std::size_t>(column)]);
          if (value < 0) fail(at, "column " + std::to_string(column + 1) + ": not a hex digit");
          // cellOffset counts rows and columns from 1 and gives the character byte; the cell's
          // attribute is the byte after it.
          const std::size_t cell = static_cast<std::size_t>(cellOffset(row + 1, column + 1)) + 1;
          // Each colour layer replaces its own half of the attribute and keeps the other.
          // Foreground E and background 9 give 0x9E in either order: yellow on blue, with the top
          // bit set for blinking.
          if (seen == &haveForeground) {
            cells[cell] = static_cast<std::uint8_t>((cells[cell] & 0xF0) | value);
          } else {
            cells[cell] = static_cast<std::uint8_t>((cells[cell] & 0x0F) | (value << 4));
          }
        }
      }
    }
    // Moves to the layer's last row, and the loop's own increment then steps past it: a name at
    // index 3 has rows 4 to 28, and reading goes on at 29.
    i += kScreenRows;
  }
  if (!haveCharacters) throw Failure{sourceName + ": no [characters] layer"};
  if (!haveForeground) throw Failure{sourceName + ": no [foreground] layer"};

  std::uint8_t header[kScreenImageHeaderSize];
  // The default header is the one for a full screen; cellsOf compares against the same defaults.
  encodeScreenImageHeader({}, header);
  std::string image(reinterpret_cast<const char*>(header), sizeof header);
  image.append(reinterpret_cast<const char*>(cells.data()), cells.size());
  return image;
}

// ---------------------------------------------------------------- decompile

// The cells an image file puts on a blank screen, with warnings for
// anything that is not a plain full-screen image.
Cells cellsOf(const std::string& image, const std::string& name, bool& complete) {
  Cells cells = blankScreen();
  // Becomes true only when all the data bytes the header announces are present. Another
  // destination or surplus bytes cause a warning but still count as complete.
  complete = false;
  // The decoder is given only a pointer, so the size has to be checked before it reads the header.
  if (image.size() < kScreenImageHeaderSize) {
    throw Failure{name + ": " + std::to_string(image.size()) + " bytes, shorter than the 7-byte header"};
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
  const ScreenImageHeader header = decodeScreenImageHeader(bytes);
  const std::size_t available = image.size() - kScreenImageHeaderSize;
  // Neither the file nor the header's length may be overrun: if the header says 4000 and 3000
  // bytes follow it, 3000 are placed.
  const std::size_t count = std::min<std::size_t>(available, header.length);
  placeScreenImageData(header, bytes + kScreenImageHeaderSize, count, cells);
  const ScreenImageHeader full;
  if (header.kind != full.kind || header.segment != full.segment || header.offset != full.offset ||
      header.length != full.length) {
    char text[96];
    std::snprintf(text, sizeof text, "kind %02X, destination %04X:%04X, length %u", header.kind, header.segment,
                  header.offset, header.length);
    std::cerr << name << ": not a full-screen image (" << text << "); shown over a blank screen\n";
  }
  // A short file is not a Failure: the cells it does hold are returned, and the caller still shows
  // or writes them but exits with 1.
  if (count < header.length) {
    std::cerr << name << ": only " << count << " of " << header.length << " data bytes\n";
    return cells;
  }
  if (available > header.length) {
    std::cerr << name << ": " << available - header.length << " bytes after the data are ignored\n";
  }
  complete = true;
  return cells;
}

std::string decompileCells(const Cells& cells) {
  std::string out = kSourceHeader;
  out += "\n[characters]\n";
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string line;
    // Finds the last column that is not blank. It reaches 0 for an empty row, which is still
    // written as an empty line because compileSource counts 25. Colours of trimmed cells are not
    // lost, as the colour layers write all 80 columns.
    int last = kScreenColumns;
    while (last > 0 && cells[static_cast<std::size_t>(cellOffset(row, last))] == kBlank) --last;
    for (int column = 1; column <= last; ++column) {
      const std::uint8_t code = cells[static_cast<std::size_t>(cellOffset(row, column))];
      appendUtf8(line, code == 0 ? kNullGlyph : cp437ToUnicode(code));
    }
    out += line + "\n";
  }
  // Set while the foreground layer is written, which visits every cell, and read before the second
  // pass. The order of the two passes therefore matters.
  bool anyBackground = false;
  for (int layer = 0; layer < 2; ++layer) {
    if (layer == 1 && !anyBackground) break;
    out += layer == 0 ? "\n[foreground]\n" : "\n[background]\n";
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        const std::uint8_t attribute = cells[static_cast<std::size_t>(cellOffset(row, column)) + 1];
        const int value = layer == 0 ? attribute & 0x0F : attribute >> 4;
        if (attribute >> 4) anyBackground = true;
        out += "0123456789ABCDEF"[value];
      }
      out += "\n";
    }
  }
  return out;
}

// ---------------------------------------------------------------- show

// The PC numbers its colours blue, green, cyan, red, ...; the terminal's
// colour numbers go red, green, yellow, blue, ...
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string render(const Cells& cells) {
  std::string out;
  for (int row = 1; row <= kScreenRows; ++row) {
    // No attribute equals -1, so every row begins with a colour sequence; it needs one because the
    // previous row ended with a reset.
    int current = -1;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const std::size_t at = static_cast<std::size_t>(cellOffset(row, column));
      const int attribute = cells[at + 1];
      if (attribute != current) {
        const int foreground = attribute & 0x0F;
        // Colours 8 to 15 use the terminal's bright range from 90. Attribute 0x9E has foreground
        // 14, giving 90 + 3 = 93, and background 1, giving 40 + 4 = 44, then 5 for blinking. The
        // leading 0 clears blinking left on by the cell before.
        const int bright = foreground < 8 ? 30 : 90;
        out += "\x1b[0;" + std::to_string(bright + kTerminalColour[foreground & 7]) + ";" +
               std::to_string(40 + kTerminalColour[(attribute >> 4) & 7]) + ((attribute & 0x80) ? ";5m" : "m");
        current = attribute;
      }
      appendUtf8(out, cp437ToUnicode(cells[at]));
    }
    // Resetting before the line break keeps the last cell's background from spreading over the
    // rest of the terminal line.
    out += "\x1b[0m\n";
  }
  return out;
}

int usage() {
  std::cerr << "usage: dscimage compile SOURCE OUT.DSC\n"
               "       dscimage decompile FILE.DSC SOURCE\n"
               "       dscimage show FILE.DSC\n";
  return 2;
}

// Returns the exit status: 0 for success, 1 for an image with missing data, 2 for wrong arguments.
// Other errors leave as a Failure.
int run(const std::vector<std::string>& args) {
  if (args.size() == 3 && args[0] == "compile") {
    writeFile(args[2], compileSource(readFile(args[1]), args[1]));
    return 0;
  }
  if (args.size() == 3 && args[0] == "decompile") {
    bool complete = false;
    const Cells cells = cellsOf(readFile(args[1]), args[1], complete);
    writeFile(args[2], decompileCells(cells));
    return complete ? 0 : 1;
  }
  if (args.size() == 2 && args[0] == "show") {
    bool complete = false;
    // Warnings go to the error stream, so redirected output holds only the picture.
    const Cells cells = cellsOf(readFile(args[1]), args[1], complete);
    std::cout << render(cells) << std::flush;
    return complete ? 0 : 1;
  }
  return usage();
}

}  // namespace
}  // namespace torva

int main(int argc, char** argv) {
  try {
    return torva::run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const torva::Failure& failure) {
    std::cerr << "dscimage: " << failure.message << "\n";
    return 1;
  }
}
