// The real speaker: the cost of rendering the square wave.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/real/SquareWaveSynth.h"

namespace torva {
namespace {

// Rendering cost: samples per second of CPU.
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
