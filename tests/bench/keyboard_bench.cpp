// Keystroke latency through a pseudo-terminal, CPU use while waiting for a
// key, how closely waitUntil meets its deadline, and decoder throughput.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/CpuTime.h"
#include "platform/real/KeyDecoder.h"
#include "platform/real/SystemClock.h"
#include "platform/real/Terminal.h"
#include "platform/real/TerminalKeyboard.h"
#include "platform/real/Wakeup.h"
#include "support/PtyKeyboard.h"

namespace torva {
namespace {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[at];
}

// From the write of a key to the master until the main thread, woken by the
// key thread, holds it.
void BM_KeystrokeToKeyAvailable(benchmark::State& state) {
  PtyKeyboard d;
  std::vector<double> micros;
  for (auto _ : state) {
    const PitTime start = d.clock.now();
    if (::write(d.master, "a", 1) != 1) state.SkipWithError("write");
    while (!d.keyboard.keyWaiting()) d.clock.waitUntil(d.clock.now() + pitFromMilliseconds(1000));
    const PitTime end = d.clock.now();
    benchmark::DoNotOptimize(d.keyboard.takeKey());
    const double seconds = secondsFromPit(end - start);
    micros.push_back(seconds * 1e6);
    state.SetIterationTime(seconds);
  }
  state.counters["median_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
  state.counters["max_us"] = percentile(micros, 1.0);
}
BENCHMARK(BM_KeystrokeToKeyAvailable)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

// CPU time of the whole process (main and key thread) while the main thread
// waits 10 s for a key that never comes.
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
  Wakeup wakeup;
  SystemClock clock(wakeup);
  std::vector<double> lateMicros;
  for (auto _ : state) {
    const PitTime deadline = clock.now() + 3 * kPitClockHz;
    clock.waitUntil(deadline);
    lateMicros.push_back(secondsFromPit(clock.now() - deadline) * 1e6);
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_DecodeMixedInput);

}  // namespace
}  // namespace torva

BENCHMARK_MAIN();
