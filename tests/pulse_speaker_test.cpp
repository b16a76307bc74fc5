// The speaker through libpulse: every way bringing the sound up can fail
// (each leaves the game silent, with its timing, printing nothing, with no
// thread left behind), and the tones as a real server plays them, through a
// private PulseAudio and a private PipeWire with its PulseAudio server, each
// recorded from its null sink's monitor and held sample by sample against
// the synth's own rendering: every note, gap and beep, the first note of the
// first run, a break, a tune that joins one still playing, a run that
// reaches a stalled server late; and the stream corked at a prompt.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/PulseSpeaker.h"
#include "platform/pc/SquareWaveSynth.h"
#include "platform/virtual/VirtualClock.h"
#include "platform/virtual/VirtualPlatform.h"
#include "support/MonotonicClock.h"
#include "support/ProcessProbe.h"
#include "support/RunRecording.h"
#include "support/ScopedEnv.h"
#include "support/SoundServer.h"
#include "support/SpeakerMachine.h"

namespace torva {
namespace {

using PulseMachine = SpeakerMachine<MonotonicClock, PulseSpeaker>;

// --- every failure leaves the game silent ---------------------------------------

struct FaultCase {
  const char* name;
  PulseSpeaker::Faults faults;
  const char* server;  // PULSE_SERVER
};

class PulseSpeakerFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PulseSpeakerFaults, LeaveTheGameSilentWithItsTimingAndPrintNothing) {
  const FaultCase& c = GetParam();
  const ScopedEnv server("PULSE_SERVER", c.server);
  VirtualPlatform reference;
  Console referenceConsole(reference.platform());
  const std::vector<PitTime> expected = playTheGamesSounds(referenceConsole, reference.clock);

  PulseSpeaker::Output output = PulseSpeaker::Output::off;
  std::vector<PitTime> returned;
  std::vector<std::string> threadsAfter;
  const std::string printed = capturedOutput([&] {
    SpeakerMachine<VirtualClock, PulseSpeaker> m(c.faults);
    returned = playTheGamesSounds(m.console, m.clock);
    output = m.speaker.waitForOutput(3000);
    m.speaker.shutdown();
    threadsAfter = namedThreadsAfterJoins();
  });
  EXPECT_EQ(returned, expected) << "each call returns when it does on the test platform";
  EXPECT_EQ(output, PulseSpeaker::Output::failed);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(threadsAfter, std::vector<std::string>{}) << "libpulse's thread has ended";
}

constexpr const char* kNoServer = "unix:/nonexistent/native";

PulseSpeaker::Faults libraryMissing() {
  PulseSpeaker::Faults f;
  f.library.soname = "libpulse-missing.so.0";
  return f;
}
PulseSpeaker::Faults functionMissing() {
  PulseSpeaker::Faults f;
  f.library.missing = "stream_write";
  return f;
}
PulseSpeaker::Faults loopThreadFails() {
  PulseSpeaker::Faults f;
  f.loopThread = true;
  return f;
}

INSTANTIATE_TEST_SUITE_P(EachPoint, PulseSpeakerFaults,
                         ::testing::Values(FaultCase{"LibraryMissing", libraryMissing(), kNoServer},
                                           FaultCase{"FunctionMissing", functionMissing(), kNoServer},
                                           FaultCase{"NoServer", {}, kNoServer},
                                           FaultCase{"ThreadNotStarted", loopThreadFails(), kNoServer}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PulseSpeakerFaults, WithoutSoundChosenNothingIsLoadedOrStarted) {
  SpeakerMachine<VirtualClock, PulseSpeaker> m;
  m.console.speaker.playNotes("AB");
  m.clock.advanceTo(m.clock.now() + 1000 * kStepPeriod);
  EXPECT_EQ(m.speaker.output(), PulseSpeaker::Output::off);
  EXPECT_EQ(namedThreads(), std::vector<std::string>{});
  EXPECT_EQ(m.speaker.writes(), 0);
}

// --- through a real sound server ------------------------------------------------

class PulseSpeakerRecorded : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  void SetUp() override {
    server_ = &SoundServer::shared(GetParam());
    if (!server_->running()) GTEST_SKIP() << server_->problem();
    env_.emplace("PULSE_SERVER", server_->address());
  }
  // The runs recorded from `mark` on, each held against the rendering of
  // `expected` (in order).
  void expectRuns(std::size_t mark, const std::vector<std::vector<RunEntry>>& expected) {
    const std::vector<float> y = server_->recording(mark);
    const std::vector<RecordedRun> runs = splitRuns(y);
    ASSERT_EQ(runs.size(), expected.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const RunComparison c = compareRun(y, runs[i], renderRun(changesOf(expected[i])));
      EXPECT_TRUE(c.found);
      EXPECT_EQ(c.mismatches, 0) << "run " << i << ": " << c;
      EXPECT_EQ(c.soundAfter, 0) << "run " << i << ": " << c;
    }
  }

  SoundServer* server_ = nullptr;
  std::optional<ScopedEnv> env_;
};

TEST_P(PulseSpeakerRecorded, EveryNoteGapAndBeepIsTheSynthsRenderingToTheSample) {
  PulseMachine m;
  m.console.speaker.prepareOutput();
  const std::size_t mark = server_->recorded();
  // The title tune at once, as the game plays it after the sound question
  // (the stream is still being made: its first note comes whole all the
  // same); then the beep, and the tune of a win, each a run of its own.
  m.console.speaker.playNotes("abbcde");
  m.idle(0.9);
  m.console.speaker.playTone(250, 7.0f);
  m.idle(0.7);
  m.console.speaker.playNotes("AB");
  m.idle(1.0);
  EXPECT_EQ(m.speaker.output(), PulseSpeaker::Output::ready);
  expectRuns(mark, {titleTune(), beep(), winTune()});
}

TEST_P(PulseSpeakerRecorded, ATuneQueuedWhileAnotherPlaysJoinsItWithoutAGap) {
  PulseMachine m;
  m.console.speaker.prepareOutput();
  ASSERT_EQ(m.speaker.waitForOutput(3000), PulseSpeaker::Output::ready);
  const std::size_t mark = server_->recorded();
  // The second tone waits until the first is in its last step, then joins
  // its run: written after the first one's end had gone to the server.
  m.console.speaker.playTone(440, 7.0f);
  m.console.speaker.playTone(880, 7.0f);
  m.console.speaker.playNotes("MBAB");
  m.idle(2.0);
  std::vector<RunEntry> joined = {{440, 231}, {880, 231}};
  for (const RunEntry& e : winTune()) joined.push_back(e);
  expectRuns(mark, {joined});
}

TEST_P(PulseSpeakerRecorded, ABreakSilencesTheRestOfTheTune) {
  PulseMachine m;
  m.console.speaker.prepareOutput();
  ASSERT_EQ(m.speaker.waitForOutput(3000), PulseSpeaker::Output::ready);
  const std::size_t mark = server_->recorded();
  m.console.speaker.playNotes("MBabbcde");
  // In the third note (each takes 299 steps, about 0.51 s).
  m.idle(1.25);
  m.console.speaker.stopSound();
  m.idle(2.0);
  const std::vector<float> y = server_->recording(mark);
  const std::vector<RecordedRun> runs = splitRuns(y);
  ASSERT_EQ(runs.size(), 1u);
  const std::vector<float> title = renderRun(changesOf(titleTune()));
  const RunComparison c = compareRun(y, runs[0], title);
  // Heard as rendered up to the stop, in the third note; nothing from the
  // fourth note on.
  const auto thirdNote = static_cast<std::int64_t>(sampleOfStep(1 + 2 * 299, 48000));
  const auto fourthNote = static_cast<std::int64_t>(sampleOfStep(1 + 3 * 299, 48000));
  EXPECT_GT(c.firstMismatch, thirdNote) << c;
  EXPECT_LT(c.firstMismatch, fourthNote) << c;
  const std::vector<SoundStretch> heard = soundStretches(std::vector<float>(
      y.begin() + runs[0].from, y.begin() + runs[0].to));
  ASSERT_EQ(heard.size(), 3u) << "two notes whole and the third cut";
  EXPECT_LT(heard[2].last - heard[2].first, sampleOfStep(263, 48000) - sampleOfStep(1, 48000) - 1000);
}

TEST_P(PulseSpeakerRecorded, ARunTheDeviceTakesLateIsHeardWholeLater) {
  PulseMachine m;
  m.speaker.openOutput();
  ASSERT_EQ(m.speaker.waitForOutput(3000), PulseSpeaker::Output::ready);
  const std::size_t mark = server_->recorded();
  // A run that began half a second before it reaches the device, as when
  // the program's thread or the machine was held up: placed from now on,
  // whole, not cut by the time it has lost.
  m.speaker.startRun(m.clock.now() - kPitClockHz / 2);
  for (const RunChange& c : changesOf(winTune())) m.speaker.change(c.step, c.frequency);
  m.idle(1.5);
  EXPECT_GT(m.speaker.samplesLateAtLastStart(), PulseSpeaker::kSampleRate / 2 - PulseSpeaker::kSampleRate / 50);
  expectRuns(mark, {winTune()});
}

TEST(PulseSpeakerThroughPipeWire, TheFirstRunIsHeardWholeWhenTheServerIsHeldUpMeanwhile) {
  // The server stops answering while the stream is made and the first run
  // is queued, as on a machine under load; the run is heard whole once it
  // answers. (PulseAudio's null sink, continued after a stop, renders the
  // time it lost at once, and its monitor then no longer shows what it
  // takes back: a test of this there would test the monitor.)
  SoundServer& server = SoundServer::shared(SoundServerKind::pipeWire);
  if (!server.running()) GTEST_SKIP() << server.problem();
  const ScopedEnv pulse("PULSE_SERVER", server.address());
  PulseMachine m;
  const std::size_t mark = server.recorded();
  server.pause();
  m.console.speaker.prepareOutput();
  m.console.speaker.playNotes("MBAB");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  server.resume();
  m.idle(2.0);
  EXPECT_EQ(m.speaker.output(), PulseSpeaker::Output::ready);
  EXPECT_GT(m.speaker.samplesLateAtLastStart(), 0) << "the run was placed later than its own timeline";
  const std::vector<float> y = server.recording(mark);
  const std::vector<RecordedRun> runs = splitRuns(y);
  ASSERT_EQ(runs.size(), 1u);
  const RunComparison c = compareRun(y, runs[0], renderRun(changesOf(winTune())));
  EXPECT_EQ(c.mismatches, 0) << c;
  EXPECT_EQ(c.soundAfter, 0) << c;
}

TEST_P(PulseSpeakerRecorded, AfterASilenceTheStreamIsCorkedAndNothingRuns) {
  PulseMachine m;
  m.console.speaker.prepareOutput();
  m.console.speaker.playTone(250, 7.0f);
  // The beep (0.4 s), then two seconds of silence.
  m.idle(3.0);
  EXPECT_TRUE(m.speaker.corked());
  EXPECT_EQ(namedThreads().size(), 1u) << "libpulse's thread, asleep";
  const long long before = namedThreadsSwitches();
  m.idle(1.0);
  EXPECT_EQ(namedThreadsSwitches(), before) << "a thread woke while nothing sounds";
  // The next sound uncorks it and is heard.
  const std::size_t mark = server_->recorded();
  m.console.speaker.playNotes("MBAB");
  m.idle(1.5);
  EXPECT_FALSE(m.speaker.corked());
  expectRuns(mark, {winTune()});
}

INSTANTIATE_TEST_SUITE_P(Through, PulseSpeakerRecorded,
                         ::testing::Values(SoundServerKind::pulseAudio, SoundServerKind::pipeWire),
                         [](const auto& param) {
                           return std::string(param.param == SoundServerKind::pulseAudio ? "PulseAudio" : "PipeWire");
                         });

}  // namespace
}  // namespace torva
