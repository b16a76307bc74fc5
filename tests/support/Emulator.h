#pragma once
// A terminal emulator (libvterm) for the tests that check what the terminal
// display writes: feed it the bytes, read its screen back cell by cell.
// Header only: a program that includes it links libvterm.
//
// libvterm erases with the current background (bce). Built with
// `backColorErase` false it behaves as a terminal without bce: every
// operation that erases or scrolls in cells fills them with the default
// background, whatever the pen says.

#include <vterm.h>

#include <array>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interface/Cp437.h"
#include "platform/interface/Display.h"
#include "platform/terminal/TerminalCapabilities.h"

namespace torva {

class Emulator {
 public:
  Emulator(int rows, int columns, bool backColorErase = true)
      : vt_(vterm_new(rows, columns)), backColorErase_(backColorErase) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &Emulator::onProp;
    callbacks_.bell = &Emulator::onBell;
    callbacks_.sb_pushline = &Emulator::onPushLine;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void feed(std::string_view bytes) {
    if (backColorErase_) {
      write(bytes);
    } else {
      for (char ch : bytes) filter(ch);
    }
  }
  void resize(int rows, int columns) { vterm_set_size(vt_, rows, columns); }
  // What the terminal answers to queries (device attributes) goes here.
  void answerWith(std::function<void(std::string_view)> answer) {
    answer_ = std::move(answer);
    vterm_output_set_callback(vt_, &Emulator::onAnswer, this);
  }

  // 1-based row and column.
  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
    return c;
  }
  char32_t glyph(int row, int column) const {
    const char32_t ch = cell(row, column).chars[0];
    return ch == 0 ? U' ' : ch;
  }
  std::string rowText(int row, int columns) const {
    std::string text;
    for (int c = 1; c <= columns; ++c) appendUtf8(text, glyph(row, c));
    return text;
  }
  VTermColor rgb(VTermColor colour) const {
    vterm_screen_convert_color_to_rgb(screen_, &colour);
    return colour;
  }
  VTermColor paletteRgb(int index) const {
    VTermColor colour{};
    vterm_state_get_palette_color(vterm_obtain_state(vt_), index, &colour);
    return rgb(colour);
  }
  // 0-based, as libvterm counts.
  VTermPos cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

  bool cursorVisible = true;
  int cursorShape = VTERM_PROP_CURSORSHAPE_BLOCK;
  bool cursorBlink = true;
  int bells = 0;
  std::vector<std::string> scrollback;

 private:
  void write(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
  }

  // Passes the bytes on, with every erasing or scrolling control wrapped in
  // "default background" and "the pen's background again". Only what the
  // display writes needs to be understood: C0 controls, ESC with one final
  // byte, CSI sequences; anything else goes through as it is.
  void filter(char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (parse_) {
      case Parse::ground:
        if (byte == 0x1b) {
          parse_ = Parse::escape;
          sequence_.assign(1, ch);
        } else if (byte == '\n' || byte == '\v' || byte == '\f') {
          erasing(std::string(1, ch));
        } else {
          write(std::string_view(&ch, 1));
        }
        return;
      case Parse::escape:
        sequence_ += ch;
        if (byte == '[') {
          parse_ = Parse::csi;
          return;
        }
        parse_ = Parse::ground;
        if (byte == 'D' || byte == 'E' || byte == 'M') {
          erasing(sequence_);
        } else {
          write(sequence_);
        }
        return;
      case Parse::csi:
        sequence_ += ch;
        if (byte < 0x40 || byte > 0x7e) return;
        parse_ = Parse::ground;
        if (byte == 'm' && sequence_.size() >= 3 && sequence_[2] != '?' && sequence_[2] != '>') {
          notePen(sequence_.substr(2, sequence_.size() - 3));
          write(sequence_);
        } else if (std::string_view("JKXSTLMP@").find(ch) != std::string_view::npos) {
          erasing(sequence_);
        } else {
          write(sequence_);
        }
        return;
    }
  }

  void erasing(const std::string& control) {
    if (background_.empty()) {
      write(control);
      return;
    }
    write("\x1b[49m" + control + "\x1b[" + background_ + "m");
  }

  // Follows the pen's background through an SGR sequence.
  void notePen(const std::string& parameters) {
    std::vector<int> p;
    std::istringstream in(parameters);
    for (std::string item; std::getline(in, item, ';');) p.push_back(item.empty() ? 0 : std::stoi(item));
    if (p.empty()) p.push_back(0);
    for (std::size_t i = 0; i < p.size(); ++i) {
      const int v = p[i];
      if (v == 0 || v == 49) {
        background_.clear();
      } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
        background_ = std::to_string(v);
      } else if ((v == 38 || v == 48) && i + 1 < p.size()) {
        const std::size_t count = p[i + 1] == 5 ? 2 : 4;
        if (v == 48) {
          background_.clear();
          for (std::size_t k = i; k <= i + count && k < p.size(); ++k) {
            if (k > i) background_ += ';';
            background_ += std::to_string(p[k]);
          }
        }
        i += count;
      }
    }
  }

  static void onAnswer(const char* bytes, std::size_t length, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (self->answer_) self->answer_(std::string_view(bytes, length));
  }
  static int onProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursorShape = value->number;
    if (prop == VTERM_PROP_CURSORBLINK) self->cursorBlink = value->boolean != 0;
    return 1;
  }
  static int onBell(void* user) {
    ++static_cast<Emulator*>(user)->bells;
    return 1;
  }
  static int onPushLine(int columns, const VTermScreenCell* cells, void* user) {
    std::string line;
    for (int i = 0; i < columns; ++i) appendUtf8(line, cells[i].chars[0] == 0 ? U' ' : cells[i].chars[0]);
    static_cast<Emulator*>(user)->scrollback.push_back(line);
    return 1;
  }

  enum class Parse { ground, escape, csi };

  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  bool backColorErase_;
  Parse parse_ = Parse::ground;
  std::string sequence_;
  std::string background_;  // SGR parameters of the pen's background; empty: the default
  std::function<void(std::string_view)> answer_;
};

// How a terminal with these capabilities shows the PC's colours and glyphs.
class ExpectedLook {
 public:
  ExpectedLook(const Emulator& emulator, TerminalCapabilities caps) : emulator_(emulator), caps_(caps) {}

  VTermColor colour(int pc) const {
    static constexpr std::array<std::uint32_t, 16> kPcRgb = {
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    // Nearest entries of the 256-colour cube and grey ramp.
    static constexpr std::array<int, 16> k256Index = {16,  19,  34,  37,  124, 127, 130, 248,
                                                      240, 63,  83,  87,  203, 207, 227, 231};
    // The ANSI colour number of each PC colour (the bright ones 8-15).
    static constexpr std::array<int, 16> kAnsiIndex = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    VTermColor result{};
    const auto at = static_cast<std::size_t>(pc);
    switch (caps_.colors) {
      case TerminalColors::trueColor:
        vterm_color_rgb(&result, static_cast<std::uint8_t>(kPcRgb[at] >> 16),
                        static_cast<std::uint8_t>(kPcRgb[at] >> 8), static_cast<std::uint8_t>(kPcRgb[at]));
        return result;
      case TerminalColors::palette256:
        return emulator_.paletteRgb(k256Index[at]);
      case TerminalColors::ansi16:
        return emulator_.paletteRgb(kAnsiIndex[at]);
    }
    return result;
  }

  char32_t glyph(std::uint8_t code) const {
    if (!caps_.utf8) return static_cast<char32_t>(static_cast<unsigned char>(cp437ToAscii(code)));
    return code == 0 ? U' ' : cp437ToUnicode(code);
  }

  // The first cell where the emulator does not look like the grid, or "";
  // rows 1 to `lastRow`.
  std::string mismatch(const ScreenCells& cells, int lastRow = kScreenRows) const {
    for (int row = 1; row <= lastRow; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        const auto offset = static_cast<std::size_t>(cellOffset(row, column));
        const char* wrong = cellMismatch(cells[offset], cells[offset + 1], emulator_.cell(row, column));
        if (wrong == nullptr) continue;
        std::ostringstream where;
        where << "row " << row << " column " << column << " code " << int(cells[offset]) << " attribute "
              << int(cells[offset + 1]) << ": " << wrong;
        return where.str();
      }
    }
    return {};
  }

 private:
  // What is wrong with the cell, or nullptr.
  const char* cellMismatch(std::uint8_t code, std::uint8_t attribute, const VTermScreenCell& c) const {
    const char32_t want = glyph(code);
    const char32_t have = c.chars[0] == 0 ? U' ' : c.chars[0];
    if (have != want) return "glyph";
    const VTermColor bgWant = colour((attribute >> 4) & 7);
    const VTermColor bgHave = emulator_.rgb(c.bg);
    if (!vterm_color_is_equal(&bgWant, &bgHave) || VTERM_COLOR_IS_DEFAULT_BG(&c.bg)) return "background";
    if (want == U' ') return nullptr;  // a blank shows only its background
    const VTermColor fgWant = colour(attribute & 15);
    const VTermColor fgHave = emulator_.rgb(c.fg);
    if (!vterm_color_is_equal(&fgWant, &fgHave) || VTERM_COLOR_IS_DEFAULT_FG(&c.fg)) return "foreground";
    if (c.attrs.blink != ((attribute & 0x80) ? 1u : 0u)) return "blink";
    if (c.attrs.bold || c.attrs.underline || c.attrs.reverse) return "extra attributes";
    return nullptr;
  }

  const Emulator& emulator_;
  TerminalCapabilities caps_;
};

}  // namespace torva
