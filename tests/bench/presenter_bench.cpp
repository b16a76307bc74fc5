// Bytes written to the terminal over a whole game's worth of screen frames:
// by the terminal display, by a full redraw of every frame, and by ncurses
// making the same updates with a refresh after every frame.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Cp437.h"
#include "platform/real/TerminalDisplay.h"

// After the project's headers: curses defines macros with common names.
#include <curses.h>

namespace torva {
namespace {

struct Frame {
  ScreenCells cells;
  int row;
  int column;
  CursorShape shape;
};

// Writes into a grid the way the game's screen operations do, and records a
// frame after every operation (the display is updated after each one).
class Recorder {
 public:
  Recorder() { clear(); }

  void clear() {
    for (std::size_t i = 0; i < cells_.size(); i += 2) {
      cells_[i] = 32;
      cells_[i + 1] = attribute_;
    }
    row_ = 1;
    column_ = 1;
    snap();
  }
  void color(int foreground) { attribute_ = static_cast<std::uint8_t>(foreground); }
  void locate(int row, int column) {
    row_ = row;
    column_ = column;
    snap();
  }
  void shape(CursorShape shape) {
    shape_ = shape;
    snap();
  }
  void print(std::string_view text, bool newLine) {
    if (column_ != 1 && static_cast<int>(text.size()) > 81 - column_) lineFeed();
    for (char ch : text) putChar(static_cast<std::uint8_t>(ch));
    if (newLine) lineFeed();
    snap();
  }
  void printNumber(int n, bool newLine) { print((n < 0 ? "" : " ") + std::to_string(n) + " ", newLine); }
  // The line input: one frame per typed key, with the cursor mark shown.
  void type(std::string_view keys) {
    shape(CursorShape::underline);
    for (char ch : keys) {
      putChar(static_cast<std::uint8_t>(ch));
      snap();
    }
    shape_ = CursorShape::hidden;
    lineFeed();
    snap();
  }
  void load(const ScreenCells& image) {
    cells_ = image;
    snap();
  }

  std::vector<Frame> frames;

 private:
  void putChar(std::uint8_t code) {
    if (column_ == 81) lineFeed();
    const auto offset = static_cast<std::size_t>(cellOffset(row_, column_));
    cells_[offset] = code;
    cells_[offset + 1] = attribute_;
    ++column_;
  }
  void lineFeed() {
    column_ = 1;
    if (row_ == 25) row_ = 24;
    if (row_ == 24) {
      std::copy(cells_.begin() + cellOffset(2, 1), cells_.begin() + cellOffset(25, 1),
                cells_.begin() + cellOffset(1, 1));
      for (int c = 1; c <= 80; ++c) {
        const auto offset = static_cast<std::size_t>(cellOffset(24, c));
        cells_[offset] = 32;
        cells_[offset + 1] = attribute_;
      }
    } else {
      ++row_;
    }
  }
  void snap() { frames.push_back(Frame{cells_, row_, column_, shape_}); }

  ScreenCells cells_{};
  std::uint8_t attribute_ = 7;
  int row_ = 1;
  int column_ = 1;
  CursorShape shape_ = CursorShape::hidden;
};

void paint(ScreenCells& cells, int row, int column, std::string_view text, std::uint8_t attribute) {
  for (char ch : text) {
    const auto offset = static_cast<std::size_t>(cellOffset(row, column++));
    cells[offset] = static_cast<std::uint8_t>(ch);
    cells[offset + 1] = attribute;
  }
}

void box(ScreenCells& cells, int top, int left, int bottom, int right, std::uint8_t attribute) {
  const auto at = [&](int r, int c, std::uint8_t code) {
    const auto offset = static_cast<std::size_t>(cellOffset(r, c));
    cells[offset] = code;
    cells[offset + 1] = attribute;
  };
  for (int c = left + 1; c < right; ++c) {
    at(top, c, 0xCD);
    at(bottom, c, 0xCD);
  }
  for (int r = top + 1; r < bottom; ++r) {
    at(r, left, 0xBA);
    at(r, right, 0xBA);
  }
  at(top, left, 0xC9);
  at(top, right, 0xBB);
  at(bottom, left, 0xC8);
  at(bottom, right, 0xBC);
}

ScreenCells filled(std::uint8_t code, std::uint8_t attribute) {
  ScreenCells cells{};
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = code;
    cells[i + 1] = attribute;
  }
  return cells;
}

// The title picture: block letters on blue in a double frame, a shaded band.
ScreenCells titleImage() {
  ScreenCells cells = filled(32, 0x10);
  box(cells, 1, 1, 25, 80, 0x1E);
  const char* letters[] = {
      "##### ####  ####  #   #  ### ",
      "  #   #  #  #   # #   # #   #",
      "  #   #  #  ####  #   # #####",
      "  #   #  #  #  #   # #  #   #",
      "  #   ####  #   #   #   #   #",
  };
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; letters[r][c] != '\0'; ++c) {
      if (letters[r][c] != '#') continue;
      const auto offset = static_cast<std::size_t>(cellOffset(5 + r, 26 + c));
      cells[offset] = 0xDB;
      cells[offset + 1] = static_cast<std::uint8_t>(0x10 | (r < 2 ? 14 : 12));
    }
  }
  for (int c = 2; c < 80; ++c) {
    const auto offset = static_cast<std::size_t>(cellOffset(13, c));
    cells[offset] = static_cast<std::uint8_t>(0xB0 + c % 3);
    cells[offset + 1] = 0x13;
  }
  paint(cells, 16, 27, "A NUMBER GUESSING GAME", 0x1F);
  paint(cells, 18, 30, "Guess 1 to 100", 0x1B);
  paint(cells, 22, 24, "\x01 Shareware: please send $5 \x01", 0x1A);
  return cells;
}

// The playfield: frames for the guess and the counts on black.
ScreenCells playfieldImage() {
  ScreenCells cells = filled(32, 0x07);
  box(cells, 2, 18, 22, 62, 0x0B);
  box(cells, 7, 30, 11, 50, 0x0E);
  paint(cells, 3, 33, "T O R V A", 0x0F);
  paint(cells, 5, 20, "GAME NUMBER", 0x0A);
  paint(cells, 8, 32, "YOUR GUESS", 0x0F);
  paint(cells, 13, 20, "WRONG GUESSES", 0x0A);
  for (int c = 19; c < 62; ++c) {
    const auto offset = static_cast<std::size_t>(cellOffset(18, c));
    cells[offset] = 0xC4;
    cells[offset + 1] = 0x03;
  }
  return cells;
}

std::vector<Frame> recordGame() {
  Recorder s;
  s.color(7);
  s.clear();
  s.print("", true);
  s.print("", true);
  s.print("", true);
  s.print("Do You Want Sound?(Y/n)", false);
  s.type("y");
  s.load(titleImage());

  const int guesses[5][8] = {
      {50, 25, 37, 31, 34, 0, 0, 0}, {50, 75, 88, 94, 97, 99, 0, 0}, {50, 120, 25, 12, 6, 9, 7, 0},
      {50, 25, 12, 6, 3, 2, 1, 4},   {50, 62, 56, 59, 0, 0, 0, 0},
  };
  const int answers[5] = {34, 99, 7, -1, 59};
  for (int game = 0; game < 5; ++game) {
    s.clear();
    s.load(playfieldImage());
    s.color(12);
    s.locate(23, 34);
    s.print("-1 WILL QUIT", false);
    int wrong = 0;
    for (int g = 0; g < 8 && guesses[game][g] != 0; ++g) {
      s.color(11);
      s.locate(5, 34);
      s.printNumber(game + 1, true);
      s.color(15);
      s.locate(9, 37);
      s.type(std::to_string(guesses[game][g]));
      const int guess = guesses[game][g];
      s.locate(15, 34);
      if (guess > 100) {
        s.color(12);
        s.print("ERROR!!", false);
        continue;
      }
      s.print("       ", false);
      s.locate(15, 34);
      if (guess == answers[game]) break;
      s.color(14);
      s.print(guess > answers[game] ? "HIGH" : "LOW ", false);
      ++wrong;
      s.color(10);
      s.locate(13, 56);
      s.printNumber(wrong, false);
      s.locate(13, 56);
      s.print("[", false);
      s.locate(13, 58);
      s.print("]", false);
    }
    s.locate(19, 34);
    s.color(game == 3 ? 12 : 10);
    s.print(game == 3 ? "SORRY...YOU LOSE!" : "YOU GOT IT!", false);
    s.color(15);
    s.locate(21, 31);
    s.print("Play Again(y/n):", false);
    s.type(game == 4 ? "n" : "y");
  }

  // The results table.
  s.color(15);
  s.clear();
  s.locate(3, 25);
  s.print("GAME   GUESSES    WON   LOST", true);
  const int counts[5] = {4, 5, 6, 9, 3};
  for (int game = 0; game < 5; ++game) {
    s.locate(5 + game, 25);
    s.color(14);
    s.printNumber(game + 1, false);
    s.locate(5 + game, 33);
    s.printNumber(counts[game], false);
    s.locate(5 + game, 44);
    s.print(game == 3 ? "-" : "X", false);
    s.locate(5 + game, 50);
    s.print(game == 3 ? "X" : "-", false);
  }
  s.color(10);
  s.locate(20, 26);
  s.print("Press the space bar to go on", false);

  // The closing notice.
  s.color(11);
  s.clear();
  const char* notice[] = {
      "Thank you for playing TORVA.",
      "",
      "If you enjoyed this game, please send a donation",
      "of any size to the author. Your support keeps",
      "shareware alive.",
  };
  for (const char* line : notice) {
    s.locate(s.frames.back().row, 15);
    s.print(line, true);
  }
  s.color(7);
  return s.frames;
}

const std::vector<Frame>& gameFrames() {
  static const std::vector<Frame> frames = recordGame();
  return frames;
}

int devNull() {
  static const int fd = ::open("/dev/null", O_WRONLY);
  return fd;
}

std::uint64_t replayPresenter(const TerminalCapabilities& caps) {
  TerminalDisplay display(devNull(), caps, [] { return std::optional<TerminalSize>({80, 25}); });
  for (const Frame& f : gameFrames()) {
    display.present(ScreenFrame{f.cells, f.row, f.column, f.shape});
  }
  display.shutdown();
  return display.bytesWritten();
}

void BM_Presenter(benchmark::State& state, TerminalCapabilities caps) {
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = replayPresenter(caps);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["frames"] = static_cast<double>(gameFrames().size());
  state.counters["terminal_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_Presenter, palette256_bce, TerminalCapabilities{TerminalColors::palette256, true, true});
BENCHMARK_CAPTURE(BM_Presenter, trueColor_bce, TerminalCapabilities{TerminalColors::trueColor, true, true});
BENCHMARK_CAPTURE(BM_Presenter, ansi16_nobce, TerminalCapabilities{TerminalColors::ansi16, true, false});

// Every cell of every frame, in the same 256-colour SGR, changing only the
// parts of the pen that differ from the cell before.
std::uint64_t replayFullRedraw() {
  constexpr std::array<int, 16> index = {16, 19, 34, 37, 124, 127, 130, 248,
                                         240, 63, 83, 87, 203, 207, 227, 231};
  std::string out;
  std::uint64_t bytes = 0;
  for (const Frame& f : gameFrames()) {
    out = "\x1b[H";
    int fg = -1, bg = -1, blink = -1;
    for (int row = 1; row <= 25; ++row) {
      if (row > 1) out += "\r\n";
      for (int column = 1; column <= 80; ++column) {
        const auto offset = static_cast<std::size_t>(cellOffset(row, column));
        const int a = f.cells[offset + 1];
        std::string sgr;
        const auto add = [&sgr](const std::string& p) { sgr += (sgr.empty() ? "" : ";") + p; };
        if ((a & 15) != fg) add("38;5;" + std::to_string(index[static_cast<std::size_t>(a & 15)]));
        if (((a >> 4) & 7) != bg) add("48;5;" + std::to_string(index[static_cast<std::size_t>((a >> 4) & 7)]));
        if ((a >> 7) != blink) add((a & 0x80) ? "5" : "25");
        if (!sgr.empty()) out += "\x1b[" + sgr + "m";
        fg = a & 15;
        bg = (a >> 4) & 7;
        blink = a >> 7;
        const std::uint8_t code = f.cells[offset];
        appendUtf8(out, code == 0 ? U' ' : cp437ToUnicode(code));
      }
    }
    out += "\x1b[" + std::to_string(f.row) + ";" + std::to_string(std::min(f.column, 80)) + "H";
    out += f.shape == CursorShape::hidden ? "\x1b[?25l" : "\x1b[4 q\x1b[?25h";
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  return bytes;
}

void BM_FullRedraw(benchmark::State& state) {
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = replayFullRedraw();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["frames"] = static_cast<double>(gameFrames().size());
  state.counters["terminal_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullRedraw);

// ncurses on xterm-256color, a refresh after every frame, its output
// counted in an in-memory file (ncurses writes to the file's descriptor).
std::uint64_t replayNcurses() {
  FILE* out = fdopen(memfd_create("ncurses", 0), "w");
  FILE* in = std::fopen("/dev/null", "r");
  SCREEN* screen = newterm("xterm-256color", out, in);
  set_term(screen);
  start_color();
  constexpr std::array<short, 16> index = {16, 19, 34, 37, 124, 127, 130, 248,
                                           240, 63, 83, 87, 203, 207, 227, 231};
  for (int fg = 0; fg < 16; ++fg) {
    for (int bg = 0; bg < 8; ++bg) {
      init_pair(static_cast<short>(1 + fg + 16 * bg), index[static_cast<std::size_t>(fg)],
                index[static_cast<std::size_t>(bg)]);
    }
  }
  const ScreenCells* previous = nullptr;
  for (const Frame& f : gameFrames()) {
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const auto offset = static_cast<std::size_t>(cellOffset(row, column));
        if (previous != nullptr && (*previous)[offset] == f.cells[offset] &&
            (*previous)[offset + 1] == f.cells[offset + 1]) {
          continue;
        }
        const std::uint8_t code = f.cells[offset];
        const int a = f.cells[offset + 1];
        wchar_t text[2] = {static_cast<wchar_t>(code == 0 ? U' ' : cp437ToUnicode(code)), 0};
        cchar_t cell;
        const short pair = static_cast<short>(1 + (a & 15) + 16 * ((a >> 4) & 7));
        setcchar(&cell, text, (a & 0x80) ? A_BLINK : A_NORMAL, pair, nullptr);
        mvadd_wch(row - 1, column - 1, &cell);
      }
    }
    previous = &f.cells;
    curs_set(f.shape == CursorShape::hidden ? 0 : (f.shape == CursorShape::halfBlock ? 2 : 1));
    move(f.row - 1, std::min(f.column, 80) - 1);
    refresh();
  }
  endwin();
  delscreen(screen);
  std::fflush(out);
  struct stat written{};
  fstat(fileno(out), &written);
  std::fclose(in);
  std::fclose(out);
  return static_cast<std::uint64_t>(written.st_size);
}

void BM_Ncurses(benchmark::State& state) {
  std::setlocale(LC_ALL, "C.UTF-8");
  setenv("LINES", "25", 1);
  setenv("COLUMNS", "80", 1);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = replayNcurses();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["frames"] = static_cast<double>(gameFrames().size());
  state.counters["terminal_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Ncurses);

}  // namespace
}  // namespace torva

BENCHMARK_MAIN();
