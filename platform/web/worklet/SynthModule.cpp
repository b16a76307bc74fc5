// The speaker's square wave for the page's AudioWorklet: the same
// SquareWaveSynth the other machines render with, as a small module of its
// own. Times are sample counts, passed as doubles (exact far beyond any run).

#include <emscripten.h>

#include <array>
#include <cstdint>
#include <optional>

#include "platform/pc/SquareWaveSynth.h"

namespace {
// One render quantum of WebAudio, and room to spare.
constexpr std::size_t kMaxFrames = 1024;
std::optional<torva::SquareWaveSynth> synth;
std::array<float, kMaxFrames> rendered{};
int rate = 0;
}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void synth_create(int sampleRate) {
  rate = sampleRate;
  synth.emplace(sampleRate);
}

EMSCRIPTEN_KEEPALIVE double synth_sample_of_step(double step) {
  return static_cast<double>(torva::sampleOfStep(static_cast<std::int64_t>(step), rate));
}

EMSCRIPTEN_KEEPALIVE void synth_schedule(double at, int frequency) {
  synth->schedule(static_cast<std::int64_t>(at), static_cast<std::uint16_t>(frequency));
}

EMSCRIPTEN_KEEPALIVE void synth_silence() { synth->silenceNow(); }

EMSCRIPTEN_KEEPALIVE double synth_position() { return static_cast<double>(synth->position()); }

// Renders `count` samples (at most kMaxFrames) and returns where they are.
EMSCRIPTEN_KEEPALIVE float* synth_render(int count) {
  const auto n = static_cast<std::size_t>(count) < kMaxFrames ? static_cast<std::size_t>(count) : kMaxFrames;
  synth->render(rendered.data(), n);
  return rendered.data();
}
}
