// The window's picture work for one display frame, on the game's own two
// pictures as the build makes them (TITLE.DSC and SCREEN.DSC beside the
// game): drawing the whole 720x400 picture, drawing what a blinking cursor
// changes, and the check whether a frame needs drawing at all. At 70 frames
// a second a frame has 14.3 ms.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "platform/pc/PsfFont.h"
#include "platform/posix/PsfFontFile.h"
#include "platform/pc/VgaTextPicture.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

// The build directory: TORVA_BUILD_DIR, else the one this program was
// built in (it lives in its tests/ directory).
fs::path buildDirectory() {
  if (const char* dir = std::getenv("TORVA_BUILD_DIR"); dir != nullptr && *dir != '\0') return dir;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// The cells of a full-screen image file: its 4000 bytes after the header.
std::optional<ScreenCells> picture(const char* name) {
  std::ifstream in(buildDirectory() / name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ScreenCells cells{};
  if (bytes.size() < 7 + cells.size()) return std::nullopt;
  std::copy(bytes.begin() + 7, bytes.begin() + 7 + static_cast<std::ptrdiff_t>(cells.size()), cells.begin());
  return cells;
}

const PsfFont* pcFont() {
  static const std::optional<PsfFont> font = loadPsfFont(kPcFontPath, kCellHeight).font;
  return font ? &*font : nullptr;
}

// The picture's cells and the PC font, or the benchmark skipped.
std::optional<ScreenCells> prepare(benchmark::State& state, const char* name) {
  std::optional<ScreenCells> cells = picture(name);
  if (!cells || pcFont() == nullptr) {
    state.SkipWithError("no built picture or no PC font");
    return std::nullopt;
  }
  return cells;
}

// Draws every cell of the picture, again and again, the blink phases running
// as on the display and the cursor mark at the guess's place.
void BM_DrawWholeFrame(benchmark::State& state, const char* name) {
  const std::optional<ScreenCells> cells = prepare(state, name);
  if (!cells) return;
  VgaTextPicture vga(*pcFont());
  const ScreenFrame frame{*cells, 9, 37, CursorShape::underline};
  std::int64_t displayFrame = 0;
  for (auto _ : state) {
    vga.invalidate();
    vga.draw(frame, blinkPhaseAt(displayFrame++ * kPitClockHz / kDisplayFramesPerSecond));
    benchmark::DoNotOptimize(vga.pixels().data());
  }
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_DrawWholeFrame, title, "TITLE.DSC")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DrawWholeFrame, playfield, "SCREEN.DSC")->Unit(benchmark::kMicrosecond);

// What a prompt costs while it waits: the cursor mark turns on or off, one
// cell is drawn again.
void BM_CursorBlinkFrame(benchmark::State& state) {
  const std::optional<ScreenCells> cells = prepare(state, "SCREEN.DSC");
  if (!cells) return;
  VgaTextPicture vga(*pcFont());
  const ScreenFrame frame{*cells, 9, 37, CursorShape::underline};
  bool shown = true;
  for (auto _ : state) {
    vga.draw(frame, BlinkPhase{true, shown = !shown});
    benchmark::DoNotOptimize(vga.pixels().data());
  }
}
BENCHMARK(BM_CursorBlinkFrame)->Unit(benchmark::kMicrosecond);

// An idle frame: nothing changed since the last draw.
void BM_UnchangedFrameCheck(benchmark::State& state) {
  const std::optional<ScreenCells> cells = prepare(state, "SCREEN.DSC");
  if (!cells) return;
  VgaTextPicture vga(*pcFont());
  const ScreenFrame frame{*cells, 9, 37, CursorShape::underline};
  vga.draw(frame, BlinkPhase{});
  for (auto _ : state) benchmark::DoNotOptimize(vga.differs(frame, BlinkPhase{}));
}
BENCHMARK(BM_UnchangedFrameCheck)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace torva

BENCHMARK_MAIN();
