// The real speaker: how late the step clock's steps come against their
// ideal timeline, the CPU a long tone costs while it plays, and the cost of
// rendering the square wave.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "console/Console.h"
#include "support/CpuTime.h"
#include "platform/real/SdlSpeaker.h"
#include "platform/real/SquareWaveSynth.h"
#include "platform/real/SystemClock.h"
#include "platform/real/Wakeup.h"
#include "platform/virtual/MemoryDisplay.h"
#include "platform/virtual/MemoryFiles.h"
#include "platform/virtual/ScriptedKeys.h"
#include "platform/virtual/VirtualProcess.h"

namespace torva {
namespace {

std::int64_t nowNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

class TimingHandler : public StepHandler {
 public:
  explicit TimingHandler(std::size_t steps) : times_(steps) {}
  bool step() override {
    const std::size_t n = count_.load(std::memory_order_relaxed);
    times_[n] = nowNanoseconds();
    count_.store(n + 1, std::memory_order_release);
    return n + 1 < times_.size();
  }
  bool done() const { return count_.load(std::memory_order_acquire) == times_.size(); }
  const std::vector<std::int64_t>& times() const { return times_; }

 private:
  std::vector<std::int64_t> times_;
  std::atomic<std::size_t> count_{0};
};

// Lateness of each step against start + k steps: median, 99th percentile
// and worst, in microseconds, and the 99th percentile in steps.
void BM_StepClockJitter(benchmark::State& state) {
  const auto steps = static_cast<std::size_t>(state.range(0));
  std::vector<double> lateness;
  for (auto _ : state) {
    SdlSpeaker speaker;
    {
      // The thread exists before the measured run starts.
      TimingHandler warmUp(1);
      speaker.startSteps(warmUp);
      while (!warmUp.done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TimingHandler handler(steps);
    const std::int64_t start = nowNanoseconds();
    speaker.startSteps(handler);
    while (!handler.done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (std::size_t k = 0; k < steps; ++k) {
      const auto ideal = start + SdlSpeaker::stepNanoseconds(static_cast<std::int64_t>(k) + 1);
      lateness.push_back(static_cast<double>(handler.times()[k] - ideal) / 1000.0);
    }
    speaker.shutdown();
  }
  std::sort(lateness.begin(), lateness.end());
  const auto at = [&](double q) { return lateness[static_cast<std::size_t>(q * (lateness.size() - 1))]; };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = lateness.back();
  state.counters["p99_steps"] = at(0.99) / (SdlSpeaker::stepNanoseconds(1) / 1000.0);
}
BENCHMARK(BM_StepClockJitter)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process's CPU time while a long tone plays and the program's thread
// sleeps, as a share of one core. Arg 1 adds SDL's dummy audio device, so
// the audio callback renders the tone as it would for a sound card.
void BM_CpuWhileALongTonePlays(benchmark::State& state) {
  const bool withAudio = state.range(0) != 0;
  double share = 0;
  for (auto _ : state) {
    if (withAudio) setenv("SDL_AUDIODRIVER", "dummy", 1);
    Wakeup wakeup;
    SystemClock clock{wakeup};
    ScriptedKeys keys;
    MemoryDisplay display;
    SdlSpeaker speaker;
    MemoryFiles files;
    VirtualProcess process;
    Platform platform{clock, keys, display, speaker, files, process};
    Console console{platform};
    if (withAudio) {
      console.speaker.prepareOutput();
      const bool open = speaker.waitForOutput();
      unsetenv("SDL_AUDIODRIVER");
      if (!open) {
        state.SkipWithError("no dummy audio device");
        return;
      }
    }
    console.speaker.playTone(250, 200.0f);  // about 11 s
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double cpu0 = cpuSeconds();
    const std::int64_t wall0 = nowNanoseconds();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = cpuSeconds() - cpu0;
    const double wall = static_cast<double>(nowNanoseconds() - wall0) / 1e9;
    share = 100.0 * cpu / wall;
    console.speaker.stopSound();
  }
  state.counters["cpu_percent_of_a_core"] = share;
}
BENCHMARK(BM_CpuWhileALongTonePlays)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rendering cost: samples per second of CPU, and the share of a core that
// 48000 samples a second take.
void BM_SynthRender(benchmark::State& state) {
  SquareWaveSynth synth(48000);
  synth.schedule(0, static_cast<std::uint16_t>(state.range(0)));
  std::vector<float> buffer(512);
  for (auto _ : state) {
    synth.render(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_SynthRender)->Arg(250)->Arg(1760)->Arg(7902)->Arg(32767);

}  // namespace
}  // namespace torva

BENCHMARK_MAIN();
