// Keystroke to echo through a pseudo-terminal (the built game beside a
// program that only echoes), CPU use while waiting for a key, how closely
// waitUntil meets its deadline, and decoder throughput.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/terminal/KeyDecoder.h"
#include "platform/posix/EventLoop.h"
#include "platform/posix/SystemClock.h"
#include "platform/terminal/Terminal.h"
#include "platform/terminal/TerminalKeyboard.h"
#include "platform/posix/Wakeup.h"
#include "support/CpuTime.h"
#include "support/PtyKeyboard.h"
#include "support/PtyRun.h"

namespace torva {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int kKeystrokes = 3000;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[at];
}

// The built game (in TORVA_BUILD_DIR, by default the build these benchmarks
// belong to, so that another build can be measured the same way) and the
// programs built beside this benchmark.
std::string buildDirectory() {
  if (const char* dir = std::getenv("TORVA_BUILD_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

std::string besideThisBenchmark(const char* name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// A program in a pseudo-terminal, typed at one key at a time.
class Typist {
 public:
  explicit Typist(const std::string& program) : run_(options(program)) {
    // The game asks the device attributes with its keyboard protocol query;
    // a terminal answers at once.
    run_.onOutput([this](std::string_view) {
      if (!answered_ && run_.output().find("\x1b[c") != std::string::npos) {
        answered_ = true;
        run_.type("\x1b[?62;22c");
      }
    });
  }
  bool shows(const char* text, double seconds) {
    return run_.pumpUntil([&] { return run_.output().find(text) != std::string::npos; }, seconds);
  }
  // From the key written into the terminal to its echo read back, in
  // microseconds; negative when nothing came within 2 s.
  double echo(char key) {
    const std::size_t from = run_.output().size();
    const auto start = Steady::now();
    run_.type(std::string(1, key));
    if (!run_.pumpUntil([&] { return run_.output().find(key, from) != std::string::npos; }, 2)) return -1;
    return std::chrono::duration<double, std::micro>(Steady::now() - start).count();
  }
  void type(const char* bytes) {
    run_.type(bytes);
    run_.pumpFor(0.005);
  }

 private:
  static PtyRunOptions options(const std::string& program) {
    PtyRunOptions o;
    o.directory = buildDirectory();
    o.program = program;
    return o;
  }

  PtyRun run_;
  bool answered_ = false;
};

// From the write of a key into the terminal to its echo read back from it:
// the game at its first question (the key read and decoded, the line
// editor's update, the display's frame), beside a program that only echoes
// in raw mode, key for key in turn. 'x' is no byte of any control sequence
// the display writes, so its arrival is the cell's. Every 60 keys Ctrl+U
// erases the line (outside the measured time), so the echo stays on one row.
void BM_KeystrokeToEcho(benchmark::State& state) {
  const std::string rawEcho = besideThisBenchmark("raw_echo");
  if (!std::filesystem::exists(rawEcho)) {
    state.SkipWithError("no raw_echo beside the benchmark");
    return;
  }
  for (auto _ : state) {
    Typist game("./torva");
    Typist raw(rawEcho);
    if (!game.shows("Do You Want Sound?(Y/n)", 10)) {
      state.SkipWithError("the game did not ask its question");
      return;
    }
    std::vector<double> gameMicros;
    std::vector<double> rawMicros;
    for (int typed = 1; typed <= kKeystrokes; ++typed) {
      const double g = game.echo('x');
      const double r = raw.echo('x');
      if (g < 0 || r < 0) {
        state.SkipWithError("no echo");
        return;
      }
      gameMicros.push_back(g);
      rawMicros.push_back(r);
      if (typed % 60 == 0) {
        game.type("\x15");
        raw.type("\x15");
      }
    }
    const double gameMedian = percentile(gameMicros, 0.5);
    const double rawMedian = percentile(rawMicros, 0.5);
    const double game99 = percentile(gameMicros, 0.99);
    const double raw99 = percentile(rawMicros, 0.99);
    state.counters["game_median_us"] = gameMedian;
    state.counters["game_p99_us"] = game99;
    state.counters["raw_echo_median_us"] = rawMedian;
    state.counters["raw_echo_p99_us"] = raw99;
    state.counters["ratio_median"] = gameMedian / rawMedian;
    state.counters["ratio_p99"] = game99 / raw99;
  }
}
BENCHMARK(BM_KeystrokeToEcho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten megabytes of one line on a redirected standard input (a file), taken
// key by key as the line editor takes them, through the program's waits.
void BM_RedirectedInputTenMegabytes(benchmark::State& state) {
  constexpr std::size_t kSize = 10 << 20;
  const int file = ::memfd_create("line", MFD_CLOEXEC);
  std::string block(1 << 16, '7');
  for (std::size_t written = 0; written < kSize; written += block.size()) {
    if (::write(file, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
  }
  for (auto _ : state) {
    ::lseek(file, 0, SEEK_SET);
    Wakeup wakeup;
    EventLoop loop{wakeup};
    SystemClock clock{loop};
    Terminal::Config config;
    config.stdinFd = file;
    config.ttyPath = "/nonexistent/tty";
    Terminal terminal{config};
    TerminalKeyboard keyboard{terminal, loop};
    terminal.init();
    keyboard.init();
    std::size_t taken = 0;
    for (;;) {
      if (keyboard.takeKey()) {
        ++taken;
      } else if (keyboard.inputEnded()) {
        break;
      } else {
        clock.waitUntil(kForever);
      }
    }
    if (taken != kSize) state.SkipWithError("bytes lost");
    keyboard.shutdown();
    terminal.shutdown();
  }
  ::close(file);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}
BENCHMARK(BM_RedirectedInputTenMegabytes)->Iterations(3)->Unit(benchmark::kMillisecond);

// CPU time of the whole process while it waits 10 s for a key that never
// comes.
void BM_IdleCpuWaitingForKey(benchmark::State& state) {
  PtyKeyboard d;
  for (auto _ : state) {
    const double cpuBefore = cpuSeconds();
    const PitTime start = d.clock.now();
    const PitTime deadline = start + 10 * kPitClockHz;
    while (!d.keyboard.keyWaiting() && d.clock.now() < deadline) d.clock.waitUntil(deadline);
    const double wall = secondsFromPit(d.clock.now() - start);
    state.counters["cpu_percent_of_core"] = (cpuSeconds() - cpuBefore) / wall * 100.0;
  }
}
BENCHMARK(BM_IdleCpuWaitingForKey)->Iterations(1)->Unit(benchmark::kSecond);

// How late waitUntil(now + 3 s) returns, with no wake-ups.
void BM_WaitUntilThreeSeconds(benchmark::State& state) {
  PtyKeyboard d;
  std::vector<double> lateMicros;
  for (auto _ : state) {
    const PitTime deadline = d.clock.now() + 3 * kPitClockHz;
    d.clock.waitUntil(deadline);
    lateMicros.push_back(secondsFromPit(d.clock.now() - deadline) * 1e6);
  }
  state.counters["late_median_us"] = percentile(lateMicros, 0.5);
  state.counters["late_max_us"] = percentile(lateMicros, 1.0);
  state.counters["early_min_us"] = -std::min(0.0, *std::min_element(lateMicros.begin(), lateMicros.end()));
}
BENCHMARK(BM_WaitUntilThreeSeconds)->Iterations(5)->Unit(benchmark::kSecond);

// Decoding a mix of text, legacy sequences and kitty events.
void BM_DecodeMixedInput(benchmark::State& state) {
  std::string input;
  for (int i = 0; i < 100; ++i) {
    input += "hello world \xc3\xa9\x1b[A\x1b[1;5D\x1bOP\x1b[15;2~\x1b[97;;97u\x1b[57441;2u\x1b" "a\r";
  }
  KeyDecoder decoder;
  std::vector<KeyEvent> events;
  for (auto _ : state) {
    events.clear();
    decoder.feed(input, 0, events);
    benchmark::DoNotOptimize(events.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_DecodeMixedInput);

}  // namespace
}  // namespace torva

BENCHMARK_MAIN();
