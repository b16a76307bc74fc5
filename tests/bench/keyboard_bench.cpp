// Keystroke to echo through a pseudo-terminal, CPU use while waiting for a
// key, how closely waitUntil meets its deadline, and decoder throughput.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/Console.h"
#include "platform/terminal/KeyDecoder.h"
#include "platform/posix/EventLoop.h"
#include "platform/posix/SystemClock.h"
#include "platform/terminal/Terminal.h"
#include "platform/terminal/TerminalDisplay.h"
#include "platform/terminal/TerminalKeyboard.h"
#include "platform/posix/Wakeup.h"
#include "platform/virtual/VirtualPlatform.h"
#include "support/CpuTime.h"
#include "support/PtyKeyboard.h"

namespace torva {
namespace {

using Steady = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[at];
}

// The program's side of a terminal: the line editor on a thread of its own,
// over the real keyboard, clock and display of a pseudo-terminal, typing
// line after line. The benchmark is the user at the other end.
struct EchoingLineInput {
  PtyKeyboard real;
  TerminalDisplay display{real.slave};
  VirtualClock unusedClock;
  VirtualSpeaker speaker{unusedClock};
  MemoryFiles files;
  VirtualProcess process;
  Platform platform{real.clock, real.keyboard, display, speaker, files, process};
  Console console{platform};
  std::atomic<bool> stop{false};
  std::atomic<bool> exited{false};
  std::thread program;

  EchoingLineInput() {
    ::fcntl(real.master, F_SETFL, ::fcntl(real.master, F_GETFL) | O_NONBLOCK);
    program = std::thread([this] {
      while (!stop.load()) benchmark::DoNotOptimize(console.keyboard.inputText(""));
      exited.store(true);
    });
  }
  ~EchoingLineInput() {
    stop.store(true);
    type("\r");
    // Keeps reading, so that a display blocked on a full terminal goes on.
    while (!exited.load()) readFor(std::chrono::milliseconds(5));
    program.join();
  }
  EchoingLineInput(const EchoingLineInput&) = delete;
  EchoingLineInput& operator=(const EchoingLineInput&) = delete;

  void type(const char* bytes) const {
    if (::write(real.master, bytes, std::char_traits<char>::length(bytes)) < 0) std::abort();
  }
  // Reads what the program writes until `wanted` is among it; false after 2 s.
  bool readUntil(char wanted) {
    const auto limit = Steady::now() + std::chrono::seconds(2);
    char buffer[4096];
    while (Steady::now() < limit) {
      pollfd p{real.master, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(real.master, buffer, sizeof buffer);
      if (n > 0 && std::find(buffer, buffer + n, wanted) != buffer + n) return true;
    }
    return false;
  }
  // Reads and drops the program's output for `span`.
  void readFor(std::chrono::milliseconds span) {
    const auto limit = Steady::now() + span;
    char buffer[4096];
    while (Steady::now() < limit) {
      pollfd p{real.master, POLLIN, 0};
      if (::poll(&p, 1, 1) > 0 && ::read(real.master, buffer, sizeof buffer) < 0) break;
    }
  }
};

// From the write of a key into the terminal to the echoed cell's character
// read back from it: the key read and decoded, the line editor's update and
// the display's bytes. 'x' is no byte of any control sequence the display
// writes, so its arrival is the cell's. Every 60 keys Ctrl+U erases the line
// (outside the measured time), so the echo stays on one row.
void BM_KeystrokeToEcho(benchmark::State& state) {
  EchoingLineInput line;
  line.readFor(std::chrono::milliseconds(50));  // the prompt's first frame
  std::vector<double> micros;
  int typed = 0;
  for (auto _ : state) {
    const auto start = Steady::now();
    line.type("x");
    if (!line.readUntil('x')) {
      state.SkipWithError("no echo");
      break;
    }
    const std::chrono::duration<double> took = Steady::now() - start;
    micros.push_back(took.count() * 1e6);
    state.SetIterationTime(took.count());
    if (++typed % 60 == 0) {
      line.type("\x15");
      line.readFor(std::chrono::milliseconds(5));
    }
  }
  state.counters["median_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
  state.counters["max_us"] = percentile(micros, 1.0);
}
BENCHMARK(BM_KeystrokeToEcho)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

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
