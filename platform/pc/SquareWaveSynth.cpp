#include "platform/pc/SquareWaveSynth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace torva {
namespace {

constexpr std::int64_t kPitHz = 1193180;
constexpr int kHalf = SquareWaveSynth::kEdgeHalfWidth;
constexpr int kTaps = 2 * kHalf;
constexpr int kPhases = 256;  // fractional positions of an edge in the table
// The cut-off of the band limit, in cycles per sample. With the window's
// transition band the response is down by more than 90 dB from half the
// sample rate on, and flat to about a third of it.
constexpr double kCutoff = 0.42;

// The band-limited unit step S(x), tabulated: row p holds S(k - p / kPhases)
// for k = -kHalf + 1 .. kHalf, with one row more for interpolation.
struct StepTable {
  std::array<std::array<float, kTaps>, kPhases + 1> rows;

  StepTable() {
    // The integral of a Blackman-Harris windowed sinc, on a fine grid.
    constexpr int kSub = 8;
    constexpr int kPerSample = kPhases * kSub;
    constexpr int kPoints = kTaps * kPerSample + 1;
    const auto kernel = [](double u) {
      const double a = std::numbers::pi * u / kHalf;
      const double window = 0.35875 + 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) + 0.01168 * std::cos(3 * a);
      const double s = 2 * kCutoff * u;
      const double sinc = s == 0 ? 1.0 : std::sin(std::numbers::pi * s) / (std::numbers::pi * s);
      return 2 * kCutoff * sinc * window;
    };
    std::vector<double> integral(kPoints, 0.0);
    const double dx = 1.0 / kPerSample;
    double previous = kernel(-kHalf);
    for (std::size_t i = 1; i < integral.size(); ++i) {
      const double value = kernel(-kHalf + static_cast<double>(i) * dx);
      integral[i] = integral[i - 1] + (previous + value) * dx / 2;
      previous = value;
    }
    const double total = integral.back();
    // S(x) = 0.5 + odd part, so that S(0) is exactly one half and the
    // step rises symmetrically.
    const auto step = [&](int gridIndex) {
      const double forward = integral[static_cast<std::size_t>(gridIndex)] / total;
      const double backward = integral[static_cast<std::size_t>(kPoints - 1 - gridIndex)] / total;
      return 0.5 * (forward + 1.0 - backward);
    };
    for (int p = 0; p <= kPhases; ++p) {
      for (int t = 0; t < kTaps; ++t) {
        const int k = t - kHalf + 1;
        const int gridIndex = (k + kHalf) * kPerSample - p * kSub;
        rows[static_cast<std::size_t>(p)][static_cast<std::size_t>(t)] = static_cast<float>(step(gridIndex));
      }
    }
  }
};

const StepTable& stepTable() {
  static const StepTable table;
  return table;
}

}  // namespace

std::int64_t sampleOfStep(std::int64_t step, int sampleRate) {
  return (step * 2048 * sampleRate * 2 + kPitHz) / (2 * kPitHz);
}

double speakerPitch(std::uint16_t frequency) {
  return static_cast<double>(kPitHz) / static_cast<double>(kPitHz / frequency);
}

SquareWaveSynth::SquareWaveSynth(int sampleRate, float amplitude)
    : sampleRate_(sampleRate), amplitude_(amplitude) {
  stepTable();
}

std::int64_t SquareWaveSynth::lastScheduled() const {
  if (count_ == 0) return cursor_;
  return std::max(changes_[(first_ + count_ - 1) % kMaxScheduled].at, cursor_);
}

void SquareWaveSynth::schedule(std::int64_t at, std::uint16_t frequency) {
  if (count_ == kMaxScheduled) {
    // No room: the oldest change takes effect now.
    const Change oldest = changes_[first_];
    first_ = (first_ + 1) % kMaxScheduled;
    --count_;
    apply(static_cast<double>(std::max(oldest.at, cursor_)), oldest.frequency);
  }
  at = std::max(at, lastScheduled());
  if (count_ > 0) {
    Change& last = changes_[(first_ + count_ - 1) % kMaxScheduled];
    if (last.at == at) {
      // Two changes at one moment: the later one is what sounds there.
      last.frequency = frequency;
      return;
    }
  }
  changes_[(first_ + count_) % kMaxScheduled] = {at, frequency};
  ++count_;
}

void SquareWaveSynth::silenceNow() {
  count_ = 0;
  apply(static_cast<double>(cursor_), 0);
}

void SquareWaveSynth::addEdge(double at, float height) {
  const auto& table = stepTable();
  const double whole = std::floor(at);
  const auto j0 = static_cast<std::int64_t>(whole);
  const double phase = (at - whole) * kPhases;
  int p = static_cast<int>(phase);
  if (p >= kPhases) p = kPhases - 1;
  const auto w = static_cast<float>(phase - p);
  const auto& row = table.rows[static_cast<std::size_t>(p)];
  const auto& nextRow = table.rows[static_cast<std::size_t>(p) + 1];
  const std::int64_t base = j0 - kHalf + 1;
  for (std::size_t t = 0; t < row.size(); ++t) {
    const float s = row[t] + w * (nextRow[t] - row[t]);
    partial_[static_cast<std::size_t>(base + static_cast<std::int64_t>(t)) & (kRing - 1)] += height * s;
  }
  settle_[static_cast<std::size_t>(j0 + kHalf + 1) & (kRing - 1)] += height;
}

void SquareWaveSynth::apply(double at, std::uint16_t frequency) {
  if (frequency == 0) {
    if (level_ != 0) addEdge(at, -level_);
    level_ = 0;
    halfPeriod_ = 0;
    return;
  }
  const double half = sampleRate_ / speakerPitch(frequency) / 2;
  if (halfPeriod_ > 0) {
    // Same place in the cycle, new speed: the wave goes on without a jump.
    const double remaining = (nextEdge_ - at) / halfPeriod_;
    nextEdge_ = at + remaining * half;
  } else {
    addEdge(at, amplitude_);
    level_ = amplitude_;
    nextEdge_ = at + half;
  }
  halfPeriod_ = half;
}

void SquareWaveSynth::advanceTo(std::int64_t limit) {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  const auto end = static_cast<double>(limit);
  for (;;) {
    const double edge = halfPeriod_ > 0 ? nextEdge_ : kNever;
    const double change =
        count_ > 0 ? static_cast<double>(std::max(changes_[first_].at, cursor_)) : kNever;
    if (std::min(edge, change) >= end) break;
    if (edge <= change) {
      addEdge(edge, -2 * level_);
      level_ = -level_;
      nextEdge_ += halfPeriod_;
    } else {
      const Change next = changes_[first_];
      first_ = (first_ + 1) % kMaxScheduled;
      --count_;
      apply(change, next.frequency);
    }
  }
  cursor_ = std::max(cursor_, limit);
}

void SquareWaveSynth::render(float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    advanceTo(rendered_);
    const auto slot = static_cast<std::size_t>(rendered_ - kHalf) & (kRing - 1);
    settled_ += settle_[slot];
    settle_[slot] = 0;
    out[i] = settled_ + partial_[slot];
    partial_[slot] = 0;
    ++rendered_;
  }
}

}  // namespace torva
