// The real speaker's step clock and the service over it, on real time. No
// sound device is needed: without one the steps run the same, silently.
// Nothing here asserts how late a step is (see speaker_bench); only what
// the clock guarantees: never early, in order, once per step, and nothing
// after a stop.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/Console.h"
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

// Waits (for a bounded time) until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Records when each step runs; stops after `limit` steps (0: never).
class RecordingHandler : public StepHandler {
 public:
  RecordingHandler(SdlSpeaker& speaker, std::size_t limit) : speaker_(speaker), limit_(limit) {
    times_.resize(limit == 0 ? 100000 : limit);
  }
  bool step() override {
    const std::size_t n = count_.load(std::memory_order_relaxed);
    if (n < times_.size()) times_[n] = nowNanoseconds();
    speaker_.sound(n % 2 ? 440 : 0);
    count_.store(n + 1, std::memory_order_release);
    return limit_ == 0 || n + 1 < limit_;
  }
  std::size_t count() const { return count_.load(std::memory_order_acquire); }
  const std::vector<std::int64_t>& times() const { return times_; }

 private:
  SdlSpeaker& speaker_;
  std::size_t limit_;
  std::vector<std::int64_t> times_;
  std::atomic<std::size_t> count_{0};
};

TEST(SdlSpeakerSteps, StepTimesFollowTheTimeline) {
  EXPECT_EQ(SdlSpeaker::stepNanoseconds(0), 0);
  EXPECT_EQ(SdlSpeaker::stepNanoseconds(1), 1'716'421);          // 2048 / 1193180 s
  EXPECT_EQ(SdlSpeaker::stepNanoseconds(32), 54'925'493);        // one timer tick
  EXPECT_EQ(SdlSpeaker::stepNanoseconds(298295), 512'000'000'000);
  // Ten hours of steps: still exact, no overflow.
  EXPECT_EQ(SdlSpeaker::stepNanoseconds(298295LL * 70 + 1), 512'000'000'000LL * 70 + 1'716'421);
}

TEST(SdlSpeakerSteps, RunsTheHandlerOncePerStepNeverEarlyUntilItStops) {
  SdlSpeaker speaker;
  RecordingHandler handler(speaker, 120);
  const std::int64_t before = nowNanoseconds();
  speaker.startSteps(handler);
  ASSERT_TRUE(eventually([&] { return handler.count() == 120; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(handler.count(), 120u) << "no step after the handler stopped";
  EXPECT_EQ(speaker.stepsRun(), 120u);
  const auto& t = handler.times();
  for (std::size_t k = 0; k < 120; ++k) {
    EXPECT_GE(t[k], before + SdlSpeaker::stepNanoseconds(static_cast<std::int64_t>(k) + 1)) << "step " << k + 1;
    if (k > 0) {
      EXPECT_GT(t[k], t[k - 1]);
    }
  }
  speaker.shutdown();
}

TEST(SdlSpeakerSteps, NothingRunsOnceStopStepsReturnsAndItStartsAgain) {
  SdlSpeaker speaker;
  RecordingHandler handler(speaker, 0);
  speaker.startSteps(handler);
  ASSERT_TRUE(eventually([&] { return handler.count() >= 20; }));
  speaker.stopSteps();
  const std::size_t stopped = handler.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(handler.count(), stopped);
  speaker.startSteps(handler);
  ASSERT_TRUE(eventually([&] { return handler.count() >= stopped + 20; }));
  speaker.startSteps(handler);  // while running: nothing changes
  speaker.stopSteps();
  const std::size_t again = handler.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(handler.count(), again);
  speaker.shutdown();
  speaker.startSteps(handler);  // after shutdown: nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(handler.count(), again);
}

// The console services over the real speaker and clock.
struct RealSpeakerMachine {
  Wakeup wakeup;
  SystemClock clock{wakeup};
  ScriptedKeys keys;
  MemoryDisplay display;
  SdlSpeaker speaker;
  MemoryFiles files;
  VirtualProcess process;
  Platform platform{clock, keys, display, speaker, files, process};
  Console console{platform};

  bool drained() const {
    return console.speaker.queue().empty() && !console.speaker.queue().playerRunning.load();
  }
};

TEST(SdlSpeakerService, PlaysATuneOnTheStepClockAndStopsByItself) {
  RealSpeakerMachine m;
  // Seven notes of D = 5: 6 steps of tone each and no gap; the player
  // stops in the step after the last.
  m.console.speaker.playNotes("T255L64CDEFGAB");
  ASSERT_TRUE(eventually([&] { return m.drained(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(m.speaker.stepsRun(), 7u * 6 + 1);
  EXPECT_EQ(m.console.speaker.queue().tonesWaiting.load(), 0u);
  EXPECT_EQ(m.console.speaker.queue().stepsLeft.load(), 0u);
}

TEST(SdlSpeakerService, ForegroundCallsWaitForTheTuneAndAFullQueue) {
  RealSpeakerMachine m;
  // 45 notes of one 6-step entry each overfill the queue; the call waits
  // for room and returns in the last step of the 44th note, never before.
  const auto start = std::chrono::steady_clock::now();
  m.console.speaker.playNotes("T255L64" + std::string(45, 'C'));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::nanoseconds(SdlSpeaker::stepNanoseconds(44 * 6)));
  EXPECT_LE(m.console.speaker.queue().tonesWaiting.load(), 1u);
  ASSERT_TRUE(eventually([&] { return m.drained(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(m.speaker.stepsRun(), 45u * 6 + 1);
}

TEST(SdlSpeakerService, NoEntryIsStrandedWhenTonesMeetThePlayerStopping) {
  RealSpeakerMachine m;
  m.console.speaker.playNotes("MB");
  // One-step tones queued around the moment the player runs empty and
  // stops: each must still play, whichever side restarts it.
  for (int i = 0; i < 150; ++i) {
    m.console.speaker.playTone(1000, 0.05f);  // c = 1: one step
    std::this_thread::sleep_for(std::chrono::microseconds(1700 + (i % 7) * 150));
  }
  ASSERT_TRUE(eventually([&] { return m.drained(); }));
  // Every tone took its step, and every run ended in one more.
  EXPECT_GE(m.speaker.stepsRun(), 150u + 1);
  EXPECT_LE(m.speaker.stepsRun(), 2u * 150);
}

TEST(SdlSpeakerService, StopSoundEndsATuneAtOnce) {
  RealSpeakerMachine m;
  m.console.speaker.playNotes("MBABCDEFG");
  ASSERT_TRUE(eventually([&] { return m.speaker.stepsRun() > 10; }));
  m.console.speaker.stopSound();
  const auto stoppedAt = m.speaker.stepsRun();
  EXPECT_TRUE(m.drained());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(m.speaker.stepsRun(), stoppedAt);
}

// Runs `body` with this process's stderr going into a file; returns what
// was written there.
std::string capturedStderr(const std::function<void()>& body) {
  std::string name = (std::filesystem::temp_directory_path() / "torva-stderr-XXXXXX").string();
  char* path = name.data();
  const int file = mkstemp(path);
  EXPECT_GE(file, 0);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(file, 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  return text.str();
}

TEST(SdlSpeakerOutput, OpeningPrintsNothingAndTheStepsRunAsWithoutIt) {
  const std::string printed = capturedStderr([] {
    SdlSpeaker speaker;
    RecordingHandler handler(speaker, 200);
    speaker.openOutput();
    // Started while the device is still opening: its steps are all taken.
    speaker.startSteps(handler);
    const bool heard = speaker.waitForOutput();
    std::printf("[ sound    ] %s\n", heard ? "an audio device is open" : "no audio device: silent");
    ASSERT_TRUE(eventually([&] { return handler.count() == 200; }));
    RecordingHandler second(speaker, 50);
    speaker.startSteps(second);  // with the device open (if there is one)
    ASSERT_TRUE(eventually([&] { return second.count() == 50; }));
    speaker.shutdown();
  });
  EXPECT_EQ(printed, "");
}

// Plays `frequency` for `steps` steps, then stops.
class ToneHandler : public StepHandler {
 public:
  ToneHandler(SdlSpeaker& speaker, std::uint16_t frequency, int steps)
      : speaker_(speaker), frequency_(frequency), steps_(steps) {}
  bool step() override {
    ++step_;
    if (step_ == 1) speaker_.sound(frequency_);
    if (step_ <= steps_) return true;
    speaker_.sound(0);
    done_.store(true);
    return false;
  }
  bool done() const { return done_.load(); }

 private:
  SdlSpeaker& speaker_;
  std::uint16_t frequency_;
  int steps_;
  int step_ = 0;
  std::atomic<bool> done_{false};
};

TEST(SdlSpeakerOutput, TheAudioStreamFollowsTheSteps) {
  // SDL's file-writing driver stands in for a sound card: what the device
  // would play lands in a file of 32-bit float samples at 48 kHz, a little
  // slower than real time.
  std::string name = (std::filesystem::temp_directory_path() / "torva-audio-XXXXXX").string();
  char* path = name.data();
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  close(file);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path, 1);
  setenv("SDL_DISKAUDIODELAY", "11", 1);
  {
    SdlSpeaker speaker;
    speaker.openOutput();
    const bool open = speaker.waitForOutput();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    ASSERT_TRUE(open);
    ToneHandler first(speaker, 1000, 100);
    speaker.startSteps(first);
    ASSERT_TRUE(eventually([&] { return first.done(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ToneHandler second(speaker, 2500, 60);
    speaker.startSteps(second);
    ASSERT_TRUE(eventually([&] { return second.done(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    speaker.shutdown();
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<float> y;
  for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) y.push_back(v);
  unlink(path);
  ASSERT_GT(y.size(), 10000u);

  // The loud stretches, split where the sound stops for more than 10 ms.
  struct Stretch {
    std::size_t first, last;
  };
  std::vector<Stretch> stretches;
  std::size_t quiet = 1000;
  for (std::size_t n = 0; n < y.size(); ++n) {
    const bool loud = std::abs(y[n]) > 0.05f;
    if (loud && quiet > 480) stretches.push_back({n, n});
    quiet = loud ? 0 : quiet + 1;
    if (loud) stretches.back().last = n;
  }
  // The pitch from the upward zero crossings inside a stretch.
  const auto pitchOf = [&](const Stretch& s) {
    int count = 0;
    double first = 0;
    double last = 0;
    for (std::size_t n = s.first + 100; n < s.last - 100; ++n) {
      if (y[n - 1] < 0 && y[n] >= 0) {
        last = static_cast<double>(n - 1) + y[n - 1] / (y[n - 1] - y[n]);
        if (count++ == 0) first = last;
      }
    }
    return (count - 1) * 48000.0 / (last - first);
  };
  ASSERT_EQ(stretches.size(), 2u);
  const double pitches[] = {speakerPitch(1000), speakerPitch(2500)};
  const int steps[] = {100, 60};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& s = stretches[i];
    EXPECT_NEAR(pitchOf(s), pitches[i], pitches[i] * 0.005);
    // Placed by step on the sample timeline: the length matches unless the
    // step thread was held up for longer than the stream's latency.
    const double expected = static_cast<double>(sampleOfStep(1 + steps[i], 48000) - sampleOfStep(1, 48000));
    EXPECT_NEAR(static_cast<double>(s.last - s.first), expected, expected * 0.1);
  }
}

}  // namespace
}  // namespace torva
