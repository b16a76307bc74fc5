#pragma once
// The PC speaker as samples: a square wave at the pitch the timer divisor
// gives (1193180 / floor(1193180 / f) Hz), or silence, changed at given
// sample positions. Every edge is band-limited (a windowed-sinc step), so
// nothing above half the sample rate folds back into the audible band, and
// a change of pitch keeps the wave's phase, so consecutive tones join
// without a click or a gap.
//
// Pure computation: no device, no allocation after construction, no lock;
// it runs wherever a device renders (an audio callback, a sound library's
// thread). A copy renders on from where the original stands, so that a
// device can render an end it may have to take back.

#include <array>
#include <cstddef>
#include <cstdint>

namespace torva {

// The sample, counted from the start of a run of the player, at which step
// `step` of that run begins: round(step * 2048 * rate / 1193180).
std::int64_t sampleOfStep(std::int64_t step, int sampleRate);

// The pitch the speaker actually makes for a requested frequency (> 0).
double speakerPitch(std::uint16_t frequency);

class SquareWaveSynth {
 public:
  // An edge spreads over this many samples on each side of it; the output
  // lags the timeline by as much.
  static constexpr int kEdgeHalfWidth = 24;
  static constexpr int kDelay = kEdgeHalfWidth;
  static constexpr std::size_t kMaxScheduled = 256;

  explicit SquareWaveSynth(int sampleRate, float amplitude = 0.25f);

  int sampleRate() const { return sampleRate_; }
  float amplitude() const { return amplitude_; }

  // From timeline sample `at` on, `frequency` sounds (0: silence). Changes
  // are kept in order: one earlier than the last scheduled is moved to it,
  // one whose time has passed takes effect at once, and one at the moment
  // of the change still to come before it replaces that one. Timeline
  // sample t is heard at output sample t + kDelay.
  void schedule(std::int64_t at, std::uint16_t frequency);
  // Drops every scheduled change and falls silent now.
  void silenceNow();
  // Renders the next `count` output samples.
  void render(float* out, std::size_t count);

  // Output samples rendered so far.
  std::int64_t position() const { return rendered_; }
  // The time of the last scheduled change (or the current time).
  std::int64_t lastScheduled() const;

 private:
  struct Change {
    std::int64_t at;
    std::uint16_t frequency;
  };
  static constexpr std::size_t kRing = 64;  // > 2 * kEdgeHalfWidth + 1, a power of 2

  // Generates every edge and change before timeline sample `limit`.
  void advanceTo(std::int64_t limit);
  void apply(double at, std::uint16_t frequency);
  void addEdge(double at, float height);

  int sampleRate_;
  float amplitude_;

  // The wave at the timeline cursor.
  float level_ = 0;       // 0, +amplitude or -amplitude
  double halfPeriod_ = 0;  // in samples; 0 while silent
  double nextEdge_ = 0;    // timeline time of the next edge while sounding
  std::int64_t cursor_ = 0;  // every time before it has been generated

  // Band-limited edges still being summed, by output sample: the partial
  // step values, and the full heights that take over after them.
  std::array<float, kRing> partial_{};
  std::array<float, kRing> settle_{};
  float settled_ = 0;
  std::int64_t rendered_ = 0;

  std::array<Change, kMaxScheduled> changes_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace torva
