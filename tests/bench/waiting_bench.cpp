// CPU used by the whole program, and how often it wakes (its voluntary
// context switches a second), while the game waits 10 s for a key: in a
// line input, and in a loop of pollKey calls, with the brief nap beside
// the results table's wait until a key. The keys come through a
// pseudo-terminal from another thread.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "console/Console.h"
#include "support/CpuTime.h"
#include "platform/virtual/VirtualPlatform.h"
#include "support/PtyKeyboard.h"

namespace torva {
namespace {

// The real clock and keyboard on a pseudo-terminal; the rest in memory.
struct WaitingMachine {
  PtyKeyboard real;
  VirtualClock unusedClock;
  VirtualSpeaker speaker{unusedClock};
  MemoryDisplay display;
  MemoryFiles files;
  VirtualProcess process;
  Platform platform{real.clock, real.keyboard, display, speaker, files, process};

  // Types `keys` on the terminal after `seconds`.
  std::thread typeLater(const char* keys, int seconds) {
    return std::thread([this, keys, seconds] {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      if (::write(real.master, keys, std::char_traits<char>::length(keys)) < 0) std::abort();
    });
  }
};

// The times this thread has given up the processor to wait.
long voluntarySwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

template <typename Wait>
void measureWait(benchmark::State& state, const char* keys, Wait wait) {
  WaitingMachine m;
  Console console(m.platform);
  for (auto _ : state) {
    std::thread typist = m.typeLater(keys, 10);
    const double cpuBefore = cpuSeconds();
    const long switchesBefore = voluntarySwitches();
    const auto start = std::chrono::steady_clock::now();
    wait(console);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    state.counters["cpu_percent_of_core"] = (cpuSeconds() - cpuBefore) / wall.count() * 100.0;
    state.counters["wakeups_per_second"] = static_cast<double>(voluntarySwitches() - switchesBefore) / wall.count();
    typist.join();
  }
}

void BM_IdleCpuInLineInput(benchmark::State& state) {
  measureWait(state, "\r", [](Console& console) { benchmark::DoNotOptimize(console.keyboard.inputText("")); });
}
BENCHMARK(BM_IdleCpuInLineInput)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleCpuPollingLoop(benchmark::State& state) {
  measureWait(state, " ", [](Console& console) {
    while (console.keyboard.pollKey() != " ") {
    }
  });
}
BENCHMARK(BM_IdleCpuPollingLoop)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleCpuResultsTableWait(benchmark::State& state) {
  measureWait(state, " ", [](Console& console) {
    while (console.keyboard.pollKey(Keyboard::PollNap::untilKey) != " ") {
    }
  });
}
BENCHMARK(BM_IdleCpuResultsTableWait)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace torva

BENCHMARK_MAIN();
