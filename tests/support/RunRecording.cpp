/*
 * Builds the expected runs from frequencies and step counts, renders them through a fresh synth
 * and measures a recording against the result. Entries carry durations; changesOf turns them into
 * starting steps, which renderRun schedules. On the recording's side splitRuns finds the stretches
 * of sound, and compareRun takes one of them. One loudness threshold serves both the splitting and
 * the alignment, so both agree on where a sound begins.
 */
#include "support/RunRecording.h"

#include <algorithm>
#include <cmath>

#include "platform/pc/SquareWaveSynth.h"

namespace torva {
namespace {

constexpr int kRate = 48000;
// This comes to 0.075: a sample counts as sound from 30 percent of the full amplitude, whatever
// its sign.
constexpr float kLoud = 0.3f * 0.25f;  // the speaker's amplitude is 0.25

// Gives -1 when the range holds no loud sample; `from` and `to` must lie within the samples.
std::int64_t firstLoud(const std::vector<float>& samples, std::int64_t from, std::int64_t to) {
  for (std::int64_t i = from; i < to; ++i) {
    if (std::abs(samples[static_cast<std::size_t>(i)]) >= kLoud) return i;
  }
  return -1;
}

}  // namespace

// Each entry starts where the durations before it end: beep() gives {1, 250} and {232, 0}. The
// closing change to silence is added even for an empty list.
std::vector<RunChange> changesOf(const std::vector<RunEntry>& entries) {
  std::vector<RunChange> changes;
  std::int64_t step = 1;
  for (const RunEntry& e : entries) {
    changes.push_back({step, e.frequency});
    step += e.steps;
  }
  changes.push_back({step, 0});
  return changes;
}

std::vector<RunEntry> notesOf(const std::vector<std::uint16_t>& frequencies) {
  std::vector<RunEntry> entries;
  for (const std::uint16_t f : frequencies) {
    entries.push_back({f, 262});
    entries.push_back({0, 37});
  }
  return entries;
}

std::vector<RunEntry> titleTune() { return notesOf({1760, 1976, 1976, 1047, 1175, 1319}); }
std::vector<RunEntry> winTune() { return notesOf({1760, 1976}); }
std::vector<RunEntry> beep() { return {{250, 231}}; }

std::vector<float> renderRun(const std::vector<RunChange>& changes) {
  SquareWaveSynth synth(kRate);
  for (const RunChange& c : changes) synth.schedule(sampleOfStep(c.step, kRate), c.frequency);
  // The extra samples leave room for the edge of the last change. `changes` must not be empty, as
  // back() is read here.
  const std::int64_t end = sampleOfStep(changes.back().step, kRate) + 2 * SquareWaveSynth::kEdgeHalfWidth + 2;
  std::vector<float> out(static_cast<std::size_t>(end));
  synth.render(out.data(), out.size());
  return out;
}

std::vector<RecordedRun> splitRuns(const std::vector<float>& recording, std::int64_t gap) {
  std::vector<RecordedRun> runs;
  const auto n = static_cast<std::int64_t>(recording.size());
  // Far enough back that a loud sample 0 still opens a run: 0 - (-gap - 1) is gap + 1.
  std::int64_t lastLoud = -gap - 1;
  for (std::int64_t i = 0; i < n; ++i) {
    if (std::abs(recording[static_cast<std::size_t>(i)]) < kLoud) continue;
    if (i - lastLoud > gap) runs.push_back({i, i + 1});
    runs.back().to = i + 1;
    lastLoud = i;
  }
  // A little of the silence around each run, within the gap.
  for (RecordedRun& r : runs) {
    // Neighbouring runs lie more than `gap` apart and grow by at most a quarter of it on each
    // side, so they cannot overlap.
    r.from = std::max<std::int64_t>(0, r.from - gap / 4);
    r.to = std::min<std::int64_t>(n, r.to + gap / 4);
  }
  return runs;
}

RunComparison compareRun(const std::vector<float>& recording, const RecordedRun& run,
                         const std::vector<float>& rendering, float tolerance) {
  RunComparison c;
  const std::int64_t recorded = firstLoud(recording, run.from, run.to);
  const std::int64_t rendered = firstLoud(rendering, 0, static_cast<std::int64_t>(rendering.size()));
  // Without a loud sample on both sides there is nothing to align by; `found` stays false and
  // nothing is compared.
  if (recorded < 0 || rendered < 0) return c;
  c.found = true;
  const std::int64_t offset = recorded - rendered;
  for (std::size_t i = 0; i < rendering.size(); ++i) {
    const std::int64_t at = offset + static_cast<std::int64_t>(i);
    // Places outside the recording count as silence, so a recording that breaks off early shows as
    // mismatches.
    const float heard = at >= 0 && at < static_cast<std::int64_t>(recording.size())
                            ? recording[static_cast<std::size_t>(at)]
                            : 0.0f;
    const float difference = std::abs(heard - rendering[i]);
    c.largestDifference = std::max(c.largestDifference, difference);
    if (difference > tolerance) {
      if (c.mismatches++ == 0) c.firstMismatch = static_cast<std::int64_t>(i);
    }
    ++c.compared;
  }
  // The start lies past the recording's first loud sample, so it is never negative; run.to must
  // not exceed the recording's size.
  for (std::int64_t at = offset + static_cast<std::int64_t>(rendering.size()); at < run.to; ++at) {
    if (std::abs(recording[static_cast<std::size_t>(at)]) >= kLoud) ++c.soundAfter;
  }
  return c;
}

std::ostream& operator<<(std::ostream& out, const RunComparison& c) {
  return out << "{found " << c.found << ", compared " << c.compared << ", mismatches " << c.mismatches
             << " from sample " << c.firstMismatch << ", largest difference " << c.largestDifference
             << ", loud samples after its end " << c.soundAfter << "}";
}

}  // namespace torva
