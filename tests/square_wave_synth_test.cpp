// The speaker's samples, measured: pitch, length of each note to the sample,
// silence in the gaps, the band limit (alias products), and the joins
// between consecutive tones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "platform/pc/SquareWaveSynth.h"

namespace torva {
namespace {

// A sample index, counted as the synthesizer counts them, as a vector index.
std::size_t sample(std::int64_t n) { return static_cast<std::size_t>(n); }

constexpr int kH = SquareWaveSynth::kEdgeHalfWidth;

struct Entry {
  int frequency;
  long steps;
};

// Where each entry of a run begins and ends, in timeline samples.
struct Placed {
  int frequency;
  std::int64_t begin;
  std::int64_t end;
};

// How a run's changes reach the synthesizer.
enum class Handover {
  entryByEntry,       // each entry's start
  endingEachInSilence // as the speaker hands them over: each entry with the
                      // silence that would end the run after it, which the
                      // next entry's start replaces
};

// Plays entries from step 1 of a run that starts at timeline sample 0, as
// the player does, and renders them with some silence after.
std::vector<float> renderRun(const std::vector<Entry>& entries, int rate, std::vector<Placed>* placed,
                             Handover handover = Handover::entryByEntry) {
  SquareWaveSynth synth(rate);
  long step = 1;
  for (const auto& e : entries) {
    const std::int64_t begin = sampleOfStep(step, rate);
    step += e.steps;
    const std::int64_t end = sampleOfStep(step, rate);
    synth.schedule(begin, static_cast<std::uint16_t>(e.frequency));
    if (handover == Handover::endingEachInSilence) synth.schedule(end, 0);
    if (placed) placed->push_back({e.frequency, begin, end});
  }
  const std::int64_t last = sampleOfStep(step, rate);
  synth.schedule(last, 0);
  std::vector<float> out(static_cast<std::size_t>(last + 4 * kH + rate / 10));
  synth.render(out.data(), out.size());
  return out;
}

// Upward zero crossings in [from, to), interpolated.
std::vector<double> upCrossings(const std::vector<float>& y, std::int64_t from, std::int64_t to) {
  std::vector<double> at;
  for (std::int64_t n = std::max<std::int64_t>(from, 1); n < to; ++n) {
    const float a = y[sample(n - 1)];
    const float b = y[sample(n)];
    if (a < 0 && b >= 0) at.push_back(static_cast<double>(n - 1) + a / (a - b));
  }
  return at;
}

// Every zero crossing, both ways.
std::vector<double> crossings(const std::vector<float>& y, std::int64_t from, std::int64_t to) {
  std::vector<double> at;
  for (std::int64_t n = std::max<std::int64_t>(from, 1); n < to; ++n) {
    const float a = y[sample(n - 1)];
    const float b = y[sample(n)];
    if ((a < 0) != (b < 0)) at.push_back(static_cast<double>(n - 1) + a / (a - b));
  }
  return at;
}

double measuredPitch(const std::vector<float>& y, std::int64_t from, std::int64_t to, int rate) {
  const auto up = upCrossings(y, from, to);
  if (up.size() < 2) return 0;
  return static_cast<double>(up.size() - 1) * rate / (up.back() - up.front());
}

// Magnitude at `frequency` of y[from, to) under a Blackman-Harris window,
// normalised so that a sine of amplitude a gives a.
double magnitudeAt(const std::vector<float>& y, std::int64_t from, std::int64_t to, double frequency, int rate) {
  const auto n = static_cast<double>(to - from);
  std::complex<double> sum = 0;
  double windowSum = 0;
  const std::complex<double> turn = std::polar(1.0, -2 * std::numbers::pi * frequency / rate);
  std::complex<double> phase = 1;
  for (std::int64_t i = from; i < to; ++i) {
    const double a = 2 * std::numbers::pi * static_cast<double>(i - from) / n;
    const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
    sum += w * static_cast<double>(y[sample(i)]) * phase;
    windowSum += w;
    phase *= turn;
  }
  return 2 * std::abs(sum) / windowSum;
}

double decibels(double ratio) { return 20 * std::log10(ratio); }

// The first and last sample at least 0.3 of the amplitude in [from, to).
std::pair<std::int64_t, std::int64_t> loudSpan(const std::vector<float>& y, std::int64_t from, std::int64_t to,
                                               float amplitude) {
  std::int64_t first = -1;
  std::int64_t last = -1;
  for (std::int64_t n = from; n < to; ++n) {
    if (std::abs(y[sample(n)]) >= 0.3f * amplitude) {
      if (first < 0) first = n;
      last = n;
    }
  }
  return {first, last};
}

TEST(SampleOfStep, RoundsTheStepTimelineToSamples) {
  EXPECT_EQ(sampleOfStep(0, 48000), 0);
  EXPECT_EQ(sampleOfStep(1, 48000), 82);        // 82.39
  EXPECT_EQ(sampleOfStep(262, 48000), 21586);   // 21585.9
  EXPECT_EQ(sampleOfStep(1, 44100), 76);        // 75.69
  EXPECT_EQ(sampleOfStep(583, 44100), 44130);   // 44129.8
  // A long run: 32 steps are one tick, 65536 periods, exactly.
  EXPECT_EQ(sampleOfStep(32LL * 1193180, 48000), 65536LL * 48000);
}

TEST(SpeakerPitch, IsThePitchOfTheTimerDivisor) {
  EXPECT_DOUBLE_EQ(speakerPitch(1760), 1193180.0 / 677);
  EXPECT_DOUBLE_EQ(speakerPitch(37), 1193180.0 / 32248);
  EXPECT_DOUBLE_EQ(speakerPitch(32767), 1193180.0 / 36);
}

class SynthTune : public ::testing::TestWithParam<int> {};

// A tune of notes with gaps (normal articulation), from low to high, as
// the player hands it over.
const std::vector<Entry> kTune = {{1760, 265}, {0, 37}, {1976, 262}, {0, 37}, {1047, 262}, {0, 37},
                                  {37, 600},   {0, 37}, {440, 393},  {0, 55}, {7902, 262}, {0, 37},
                                  {4186, 131}, {0, 19}, {250, 231}};

TEST_P(SynthTune, EachNoteHasItsPitchAndItsLengthToTheSample) {
  const int rate = GetParam();
  std::vector<Placed> placed;
  const auto y = renderRun(kTune, rate, &placed);
  const float amplitude = SquareWaveSynth(rate).amplitude();
  for (const auto& p : placed) {
    SCOPED_TRACE(::testing::Message() << p.frequency << " Hz from sample " << p.begin);
    if (p.frequency == 0) continue;
    const double half = rate / speakerPitch(static_cast<std::uint16_t>(p.frequency)) / 2;
    const auto [first, last] = loudSpan(y, p.begin, p.end + 2 * kH, amplitude);
    EXPECT_EQ(first, p.begin + SquareWaveSynth::kDelay);
    if (half >= 8) {
      // The end is sharp when the wave's last edge is not right before it.
      const double sinceEdge = std::fmod(static_cast<double>(p.end - p.begin), half);
      ASSERT_GE(std::min(sinceEdge, half - sinceEdge), 3.0) << "choose another length for this test";
      EXPECT_EQ(last, p.end + SquareWaveSynth::kDelay);
      EXPECT_EQ(last - first, p.end - p.begin) << "length in samples";
    } else {
      // A high note's last half cycle can be a fraction of a sample long.
      EXPECT_NEAR(static_cast<double>(last - first), static_cast<double>(p.end - p.begin), half);
    }

    const double pitch = measuredPitch(y, p.begin + 2 * kH, p.end, rate);
    const double expected = speakerPitch(static_cast<std::uint16_t>(p.frequency));
    EXPECT_NEAR(pitch, expected, expected * 0.005);
  }
}

TEST_P(SynthTune, GapsAreSilent) {
  const int rate = GetParam();
  std::vector<Placed> placed;
  const auto y = renderRun(kTune, rate, &placed);
  placed.push_back({0, placed.back().end, static_cast<std::int64_t>(y.size()) - SquareWaveSynth::kDelay});
  int gaps = 0;
  for (const auto& p : placed) {
    if (p.frequency != 0) continue;
    ++gaps;
    // Past the blur of the edges on either side, exactly nothing.
    float loudest = 0;
    for (std::int64_t n = p.begin + 2 * kH; n <= p.end; ++n) loudest = std::max(loudest, std::abs(y[sample(n)]));
    EXPECT_LE(loudest, 1e-6f) << "gap from sample " << p.begin;
  }
  EXPECT_EQ(gaps, 8);
  // And before the run started.
  for (std::int64_t n = 0; n <= sampleOfStep(1, rate); ++n) ASSERT_EQ(y[sample(n)], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates, SynthTune, ::testing::Values(48000, 44100));

struct AliasCase {
  int frequency;
  int rate;
};

class SynthAliasing : public ::testing::TestWithParam<AliasCase> {};

// The frequencies at which the odd harmonics above half the sample rate
// would fold back, below 20 kHz and clear of the true harmonics.
std::vector<double> aliasFrequencies(double pitch, int rate) {
  std::vector<double> out;
  for (int n = 1; n < 200; n += 2) {
    const double h = n * pitch;
    if (h < rate / 2.0) continue;
    double folded = std::fmod(h, rate);
    if (folded > rate / 2.0) folded = rate - folded;
    if (folded < 100 || folded > 20000) continue;
    bool clear = true;
    for (int k = 1; k * pitch < rate / 2.0; k += 2) clear = clear && std::abs(folded - k * pitch) > 60;
    if (clear) out.push_back(folded);
  }
  return out;
}

TEST_P(SynthAliasing, AliasProductsAreFiftyDecibelsBelowTheFundamental) {
  const AliasCase c = GetParam();
  const auto y = renderRun({{c.frequency, 1200}}, c.rate, nullptr);
  const std::int64_t from = sampleOfStep(1, c.rate) + 2 * kH;
  const std::int64_t to = sampleOfStep(1201, c.rate) - 2 * kH;
  const double pitch = speakerPitch(static_cast<std::uint16_t>(c.frequency));
  const double fundamental = magnitudeAt(y, from, to, pitch, c.rate);
  EXPECT_NEAR(fundamental, 4 / std::numbers::pi * SquareWaveSynth(c.rate).amplitude(), 0.02);
  const auto aliases = aliasFrequencies(pitch, c.rate);
  ASSERT_GE(aliases.size(), 5u);
  for (const double f : aliases) {
    EXPECT_LE(decibels(magnitudeAt(y, from, to, f, c.rate) / fundamental), -50.0) << "at " << f << " Hz";
  }
}

TEST_P(SynthAliasing, TheMeasureSeesTheAliasesOfAPlainSquareWave) {
  // The same measurement on a square wave without a band limit.
  const AliasCase c = GetParam();
  const double pitch = speakerPitch(static_cast<std::uint16_t>(c.frequency));
  std::vector<float> y(static_cast<std::size_t>(c.rate));
  for (std::size_t n = 0; n < y.size(); ++n) {
    y[n] = std::fmod(static_cast<double>(n) * pitch / c.rate, 1.0) < 0.5 ? 0.25f : -0.25f;
  }
  const auto n = static_cast<std::int64_t>(y.size());
  const double fundamental = magnitudeAt(y, 0, n, pitch, c.rate);
  double loudest = -200;
  for (const double f : aliasFrequencies(pitch, c.rate)) {
    loudest = std::max(loudest, decibels(magnitudeAt(y, 0, n, f, c.rate) / fundamental));
  }
  EXPECT_GT(loudest, -40.0);
}

INSTANTIATE_TEST_SUITE_P(HighNotes, SynthAliasing,
                         ::testing::Values(AliasCase{7902, 48000}, AliasCase{7040, 48000}, AliasCase{4978, 48000},
                                           AliasCase{1976, 48000}, AliasCase{7902, 44100}, AliasCase{3520, 44100}));

class SynthJoins : public ::testing::TestWithParam<Handover> {};

TEST_P(SynthJoins, ConsecutiveTonesKeepThePhase) {
  // Legato notes, as ‹MLABCA› plays them, and playTone calls that follow
  // each other.
  const int rate = 48000;
  std::vector<Placed> placed;
  const auto y = renderRun({{1760, 300}, {1976, 300}, {1047, 300}, {1760, 33}, {250, 231}, {37, 300}}, rate, &placed,
                           GetParam());
  for (std::size_t i = 0; i + 1 < placed.size(); ++i) {
    const auto& a = placed[i];
    const auto& b = placed[i + 1];
    SCOPED_TRACE(::testing::Message() << a.frequency << " Hz to " << b.frequency << " Hz");
    const double halfA = rate / speakerPitch(static_cast<std::uint16_t>(a.frequency)) / 2;
    const double halfB = rate / speakerPitch(static_cast<std::uint16_t>(b.frequency)) / 2;
    const auto join = static_cast<double>(b.begin + SquareWaveSynth::kDelay);
    // Every half cycle across the join lasts as long as one of the two
    // pitches makes it, or something in between: no short cycle (a click)
    // and no long one (a gap).
    const auto at = crossings(y, a.begin + 2 * kH + SquareWaveSynth::kDelay, b.end - 2 * kH);
    int across = 0;
    for (std::size_t k = 1; k < at.size(); ++k) {
      if (at[k] < join - 4 * std::max(halfA, halfB) || at[k - 1] > join + 4 * std::max(halfA, halfB)) continue;
      ++across;
      const double length = at[k] - at[k - 1];
      EXPECT_GE(length, std::min(halfA, halfB) - 0.1) << "at sample " << at[k];
      EXPECT_LE(length, std::max(halfA, halfB) + 0.1) << "at sample " << at[k];
    }
    EXPECT_GE(across, 2);
    // The level never leaves the wave's range or falls silent around it.
    float loudest = 0;
    const std::int64_t joinSample = b.begin + SquareWaveSynth::kDelay;
    for (std::int64_t n = joinSample - 2 * kH; n < joinSample + 2 * kH; ++n) {
      loudest = std::max(loudest, std::abs(y[sample(n)]));
    }
    EXPECT_LT(loudest, 0.25f * 1.2f);
  }
}

// Handed over as the speaker does, a silence replaced at its own moment by
// the next tone must join as seamlessly as the tone alone.
INSTANTIATE_TEST_SUITE_P(Handovers, SynthJoins,
                         ::testing::Values(Handover::entryByEntry, Handover::endingEachInSilence),
                         [](const auto& param) {
                           return std::string(param.param == Handover::entryByEntry ? "EntryByEntry"
                                                                                    : "EndingEachInSilence");
                         });

TEST(SynthPitchChange, HappensAtItsSampleWithoutAResetOfThePhase) {
  // A long low tone changed half way through a half cycle: the edge that
  // follows comes after the rest of that half cycle at the new pitch.
  const int rate = 48000;
  SquareWaveSynth synth(rate);
  synth.schedule(0, 100);                  // half cycle of 240 samples (100.0 Hz: divisor 11931)
  synth.schedule(120, 200);                // half way: 60 samples remain at 200 Hz
  synth.schedule(2000, 0);
  std::vector<float> y(2400);
  synth.render(y.data(), y.size());
  const auto at = crossings(y, 3 * kH, 2400);  // past the onset's ringing
  ASSERT_GE(at.size(), 3u);
  const double half100 = rate / speakerPitch(100) / 2;
  const double half200 = rate / speakerPitch(200) / 2;
  const double firstEdge = 120 + (half100 - 120) / half100 * half200;
  EXPECT_NEAR(at[0], firstEdge + SquareWaveSynth::kDelay, 0.05);
  EXPECT_NEAR(at[1] - at[0], half200, 0.05);
}

// What the synthesizer is told, step by step, and where the sound it makes
// is loud, in output samples.
struct ControlStep {
  enum Kind { schedule, render, silence } kind;
  std::int64_t at = 0;  // schedule: the timeline sample; render: how many
  std::uint16_t frequency = 0;
};

struct ControlCase {
  const char* name;
  std::vector<ControlStep> steps;
  std::int64_t firstLoud;  // -1: silent throughout
  std::int64_t lastLoud;   // to within a half cycle of 440 Hz
};

class SynthControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(SynthControl, SoundsWhereItsChangesSay) {
  const ControlCase& c = GetParam();
  SquareWaveSynth synth(48000);
  std::vector<float> y;
  for (const ControlStep& step : c.steps) {
    switch (step.kind) {
      case ControlStep::schedule: synth.schedule(step.at, step.frequency); break;
      case ControlStep::silence: synth.silenceNow(); break;
      case ControlStep::render: {
        const std::size_t from = y.size();
        y.resize(from + static_cast<std::size_t>(step.at));
        synth.render(y.data() + from, static_cast<std::size_t>(step.at));
        break;
      }
    }
  }
  EXPECT_EQ(synth.position(), static_cast<std::int64_t>(y.size()));
  const auto [first, last] = loudSpan(y, 0, static_cast<std::int64_t>(y.size()), synth.amplitude());
  EXPECT_EQ(first, c.firstLoud);
  if (c.firstLoud < 0) return;
  const double half = 48000 / speakerPitch(440) / 2;
  EXPECT_NEAR(static_cast<double>(last), static_cast<double>(c.lastLoud), half);
  // Past the blur of the last edge, exactly nothing.
  for (std::int64_t n = c.lastLoud + 2 * kH; n < static_cast<std::int64_t>(y.size()); ++n) {
    ASSERT_EQ(y[static_cast<std::size_t>(n)], 0.0f) << n;
  }
}

constexpr std::int64_t kDelay = SquareWaveSynth::kDelay;
using S = ControlStep;

INSTANTIATE_TEST_SUITE_P(
    Changes, SynthControl,
    ::testing::Values(
        ControlCase{"SilenceNowDropsWhatWasScheduled",
                    {{S::schedule, 0, 440}, {S::schedule, 5000, 880}, {S::render, 1000}, {S::silence},
                     {S::render, 10000}},
                    kDelay, 1000 + kDelay},
        // Timeline sample 999 is heard at output 999 + delay.
        ControlCase{"ALateChangeTakesEffectAtOnce",
                    {{S::render, 1000}, {S::schedule, 10, 440}, {S::schedule, 1500, 0}, {S::render, 2000}},
                    999 + kDelay, 1500 + kDelay},
        ControlCase{"AnEarlierChangeIsMovedToTheLastOne",
                    {{S::schedule, 500, 440}, {S::schedule, 100, 0}, {S::render, 2000}}, -1, -1}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace torva
