#pragma once
// Runs of the player as recorded from a real output, held against the
// synth's own rendering of the same changes: the recording is aligned with
// the rendering by their first loud sample, and then every sample is
// compared, so that each note, gap and beep must last its steps to the
// sample and a cut, a gap or a stretch anywhere in it shows.

#include <cstdint>
#include <ostream>
#include <vector>

namespace torva {

// An entry of a run: `frequency` (0 silence) for `steps` steps.
struct RunEntry {
  std::uint16_t frequency;
  std::int64_t steps;
};

// The entries of a run as the speaker device receives them: entry i from
// its step on (the first from step 1), then silence.
struct RunChange {
  std::int64_t step;
  std::uint16_t frequency;
};
std::vector<RunChange> changesOf(const std::vector<RunEntry>& entries);

// The game's tunes: a default quarter note is 262 steps of tone and 37 of
// silence; the beep of a refused guess, 231 steps at 250 Hz.
std::vector<RunEntry> notesOf(const std::vector<std::uint16_t>& frequencies);
std::vector<RunEntry> titleTune();  // "abbcde"
std::vector<RunEntry> winTune();    // "AB"
std::vector<RunEntry> beep();       // playTone(250, 7.0)

// What a fresh SquareWaveSynth at 48000 Hz renders for `changes` counted
// from output sample 0, until its last edge has settled.
std::vector<float> renderRun(const std::vector<RunChange>& changes);

// The runs of a recording: its sound split where it is silent for longer
// than `gap` samples (longer than the gaps between a run's notes); each
// from `from` to `to` (exclusive), with a little silence on either side.
struct RecordedRun {
  std::int64_t from;
  std::int64_t to;
};
std::vector<RecordedRun> splitRuns(const std::vector<float>& recording, std::int64_t gap = 9600);

// A recorded run held against its rendering.
struct RunComparison {
  bool found = false;          // the recording has a loud sample in the run
  std::int64_t compared = 0;   // samples compared
  std::int64_t mismatches = 0; // samples further apart than the tolerance
  std::int64_t firstMismatch = -1;  // its index in the rendering
  float largestDifference = 0;
  // Loud samples of the recording after the end of the rendering (a run
  // longer than it should be).
  std::int64_t soundAfter = 0;
};
RunComparison compareRun(const std::vector<float>& recording, const RecordedRun& run,
                         const std::vector<float>& rendering, float tolerance = 1e-5f);
std::ostream& operator<<(std::ostream& out, const RunComparison& c);

}  // namespace torva
