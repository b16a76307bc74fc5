// Bytes written to the terminal over the frames of a recorded whole run of
// the game: by the terminal display, by a full redraw, and by ncurses making
// the same updates. Each at two sets of moments: after every frame, and
// only where the game waited, loaded a picture or ended (where the display
// draws in the game). The display's output is also fed to a terminal
// emulator, whose final screen must be the run's last frame.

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

#include "platform/interface/Cp437.h"
#include "platform/terminal/TerminalDisplay.h"
#include "support/Emulator.h"
#include "support/RecordedRun.h"

// After the project's headers: curses defines macros with common names.
#include <curses.h>

namespace torva {
namespace {

const std::vector<RecordedFrame>& gameFrames() { return recordedWholeRun(); }

// When the terminal is brought up to date.
enum class Moments {
  everyFrame,  // after each frame the console presents
  waits,       // where the game waited, loaded a picture or ended
};

bool drawnAt(const RecordedFrame& f, Moments moments) { return moments == Moments::everyFrame || f.drawn; }

std::int64_t drawCount(Moments moments) {
  std::int64_t n = 0;
  for (const RecordedFrame& f : gameFrames()) n += drawnAt(f, moments) ? 1 : 0;
  return n;
}

int devNull() {
  static const int fd = ::open("/dev/null", O_WRONLY);
  return fd;
}

// The display's output for the whole run, into an in-memory file.
struct Replay {
  std::uint64_t bytes = 0;
  std::string output;
};

Replay replayPresenter(const TerminalCapabilities& caps, TerminalSize size, Moments moments, bool keepOutput) {
  const int fd = keepOutput ? memfd_create("presenter", 0) : devNull();
  Replay replay;
  {
    TerminalDisplay display(fd, caps, [size] { return std::optional<TerminalSize>(size); });
    for (const RecordedFrame& f : gameFrames()) {
      display.present(f.frame);
      if (drawnAt(f, moments)) display.flush();
    }
    display.shutdown();
    replay.bytes = display.bytesWritten();
  }
  if (keepOutput) {
    replay.output.resize(replay.bytes);
    if (::pread(fd, replay.output.data(), replay.output.size(), 0) != static_cast<ssize_t>(replay.bytes)) {
      replay.output.clear();
    }
    ::close(fd);
  }
  return replay;
}

// The emulator's screen after the whole output: "" when it is the last
// frame, down to the row above the shell's (the end hands the rows below
// back in the terminal's colours).
std::string finalScreenMismatch(const TerminalCapabilities& caps, TerminalSize size, Moments moments) {
  const Replay replay = replayPresenter(caps, size, moments, true);
  if (replay.output.size() != replay.bytes) return "the output could not be read back";
  Emulator emulator(size.rows, size.columns, caps.backColorErase);
  emulator.feed(replay.output);
  const int shellRow = emulator.cursor().row + 1;
  return ExpectedLook(emulator, caps).mismatch(gameFrames().back().frame.cells, shellRow - 1);
}

std::uint64_t replayNcurses(Moments moments);

// On a terminal of the grid's size, or on a larger one (where the grid
// sits at the top left and nothing beside it may be coloured); beside it
// what ncurses writes for the same screens at the same moments.
void BM_Presenter(benchmark::State& state, TerminalCapabilities caps, TerminalSize size, Moments moments) {
  const std::string wrong = finalScreenMismatch(caps, size, moments);
  if (!wrong.empty()) {
    state.SkipWithError(("the final screen is wrong: " + wrong).c_str());
    return;
  }
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = replayPresenter(caps, size, moments, false).bytes;
    benchmark::DoNotOptimize(bytes);
  }
  const std::uint64_t ncurses = replayNcurses(moments);
  state.counters["frames"] = static_cast<double>(gameFrames().size());
  state.counters["draws"] = static_cast<double>(drawCount(moments));
  state.counters["terminal_bytes"] = static_cast<double>(bytes);
  state.counters["ncurses_bytes"] = static_cast<double>(ncurses);
  state.counters["ratio_to_ncurses"] = static_cast<double>(bytes) / static_cast<double>(ncurses);
}
constexpr TerminalSize kGridSize{80, 25};
constexpr TerminalSize kLarger{120, 40};
constexpr TerminalCapabilities k256Erasing{TerminalColors::palette256, true, true};
constexpr TerminalCapabilities k256{TerminalColors::palette256, true, false};
constexpr TerminalCapabilities kTrueErasing{TerminalColors::trueColor, true, true};
constexpr TerminalCapabilities k16{TerminalColors::ansi16, true, false};
// What xterm-256color's entry says, as ncurses below is told: 256 colours,
// bce, REP.
constexpr TerminalCapabilities kXterm256{TerminalColors::palette256, true, true, true};
BENCHMARK_CAPTURE(BM_Presenter, xterm256color_waits, kXterm256, kGridSize, Moments::waits);
BENCHMARK_CAPTURE(BM_Presenter, xterm256color_every_frame, kXterm256, kGridSize, Moments::everyFrame);
BENCHMARK_CAPTURE(BM_Presenter, palette256_bce_waits, k256Erasing, kGridSize, Moments::waits);
BENCHMARK_CAPTURE(BM_Presenter, palette256_nobce_waits, k256, kGridSize, Moments::waits);
BENCHMARK_CAPTURE(BM_Presenter, trueColor_bce_waits, kTrueErasing, kGridSize, Moments::waits);
BENCHMARK_CAPTURE(BM_Presenter, ansi16_nobce_waits, k16, kGridSize, Moments::waits);
BENCHMARK_CAPTURE(BM_Presenter, palette256_bce_120x40_waits, k256Erasing, kLarger, Moments::waits);
BENCHMARK_CAPTURE(BM_Presenter, palette256_bce_every_frame, k256Erasing, kGridSize, Moments::everyFrame);
BENCHMARK_CAPTURE(BM_Presenter, palette256_nobce_every_frame, k256, kGridSize, Moments::everyFrame);

// Every cell of every frame, in the same 256-colour SGR, changing only the
// parts of the pen that differ from the cell before.
std::uint64_t replayFullRedraw(Moments moments) {
  constexpr std::array<int, 16> index = {16, 19, 34, 37, 124, 127, 130, 248,
                                         240, 63, 83, 87, 203, 207, 227, 231};
  std::string out;
  std::uint64_t bytes = 0;
  for (const RecordedFrame& recorded : gameFrames()) {
    if (!drawnAt(recorded, moments)) continue;
    const ScreenFrame& f = recorded.frame;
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
    out += "\x1b[" + std::to_string(f.cursorRow) + ";" + std::to_string(std::min(f.cursorColumn, 80)) + "H";
    out += f.cursorShape == CursorShape::hidden ? "\x1b[?25l" : "\x1b[4 q\x1b[?25h";
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  return bytes;
}

void BM_FullRedraw(benchmark::State& state, Moments moments) {
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = replayFullRedraw(moments);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["draws"] = static_cast<double>(drawCount(moments));
  state.counters["terminal_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_FullRedraw, waits, Moments::waits);
BENCHMARK_CAPTURE(BM_FullRedraw, every_frame, Moments::everyFrame);

// ncurses on xterm-256color, every frame's changes made and a refresh at
// each moment, its output counted in an in-memory file (ncurses writes to
// the file's descriptor).
std::uint64_t replayNcurses(Moments moments) {
  std::setlocale(LC_ALL, "C.UTF-8");
  setenv("LINES", "25", 1);
  setenv("COLUMNS", "80", 1);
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
  for (const RecordedFrame& recorded : gameFrames()) {
    const ScreenFrame& f = recorded.frame;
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
    if (!drawnAt(recorded, moments)) continue;
    curs_set(f.cursorShape == CursorShape::hidden ? 0 : (f.cursorShape == CursorShape::halfBlock ? 2 : 1));
    move(f.cursorRow - 1, std::min(f.cursorColumn, 80) - 1);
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

void BM_Ncurses(benchmark::State& state, Moments moments) {
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = replayNcurses(moments);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["draws"] = static_cast<double>(drawCount(moments));
  state.counters["terminal_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_Ncurses, waits, Moments::waits);
BENCHMARK_CAPTURE(BM_Ncurses, every_frame, Moments::everyFrame);

}  // namespace
}  // namespace torva

BENCHMARK_MAIN();
