// The speaker through SDL's audio, where no PulseAudio server can be
// reached: SDL loaded at run time; every way bringing the audio up can fail
// (each leaves the game silent, with its timing, printing nothing); the
// tones as SDL's file driver writes them, held sample by sample against the
// synth's own rendering, also when a callback comes late; the first run
// heard whole when the device opens late, recorded from a private sound
// server through SDL's PulseAudio driver; the threads that run; and the SDL
// calls that change what SDL shares made on the program's thread alone.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdl/SdlLibrary.h"
#include "platform/audio/SdlSpeaker.h"
#include "platform/pc/SquareWaveSynth.h"
#include "platform/virtual/VirtualClock.h"
#include "platform/virtual/VirtualPlatform.h"
#include "support/MonotonicClock.h"
#include "support/ProcessProbe.h"
#include "support/RunRecording.h"
#include "support/ScopedEnv.h"
#include "support/SpeakerMachine.h"
#include "support/SoundServer.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

std::size_t countStartingWith(const std::vector<std::string>& names, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; }));
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += "[" + n + "] ";
  return out;
}

// Every run in `samples` (apart where silent for longer than `gap`
// samples), each held against the rendering of `expected` (in order).
void expectRuns(const std::vector<float>& samples, const std::vector<std::vector<RunEntry>>& expected,
                std::int64_t gap = 9600) {
  const std::vector<RecordedRun> runs = splitRuns(samples, gap);
  ASSERT_EQ(runs.size(), expected.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunComparison c = compareRun(samples, runs[i], renderRun(changesOf(expected[i])));
    EXPECT_TRUE(c.found) << "run " << i;
    EXPECT_EQ(c.mismatches, 0) << "run " << i << ": " << c;
    EXPECT_EQ(c.soundAfter, 0) << "run " << i << ": " << c;
  }
}

// --- the library ---------------------------------------------------------------

TEST(SdlLibrary, ResolvesEveryFunctionOfItsList) {
  const auto sdl = SdlLibrary::load();
  ASSERT_NE(sdl, nullptr) << "libsdl2 is installed by tools/install-deps";
  int resolved = 0;
#define TORVA_SDL_COUNT(name) resolved += sdl->name != nullptr ? 1 : 0;
  TORVA_SDL_FUNCTIONS(TORVA_SDL_COUNT)
#undef TORVA_SDL_COUNT
  int listed = 0;
#define TORVA_SDL_LISTED(name) ++listed;
  TORVA_SDL_FUNCTIONS(TORVA_SDL_LISTED)
#undef TORVA_SDL_LISTED
  EXPECT_EQ(resolved, listed);
}

TEST(SdlLibrary, AMissingLibraryOrFunctionGivesNothing) {
  const SdlLibrary::Faults cases[] = {
      {"libSDL2-missing.so.0", {}},
      {SdlLibrary::kSoname, "OpenAudioDevice"},
      {SdlLibrary::kSoname, "TLSCleanup"},  // the last of the list
  };
  for (const auto& faults : cases) {
    SCOPED_TRACE(std::string(faults.soname) + " " + std::string(faults.missing));
    EXPECT_EQ(SdlLibrary::load(faults), nullptr);
  }
}

// --- every failure leaves the game silent ------------------------------------------

struct FaultCase {
  const char* name;
  SdlSpeaker::Faults faults;
  const char* driver;  // SDL_AUDIODRIVER, or nothing
};

class SdlSpeakerFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SdlSpeakerFaults, LeaveTheGameSilentWithItsTimingAndPrintNothing) {
  const FaultCase& c = GetParam();
  std::optional<ScopedEnv> driver;
  if (c.driver != nullptr) driver.emplace("SDL_AUDIODRIVER", c.driver);
  VirtualPlatform reference;
  Console referenceConsole(reference.platform());
  const std::vector<PitTime> expected = playTheGamesSounds(referenceConsole, reference.clock);

  SdlSpeaker::Output output = SdlSpeaker::Output::off;
  std::vector<PitTime> returned;
  std::vector<std::string> threadsAfter;
  const std::string printed = capturedOutput([&] {
    SpeakerMachine<VirtualClock> m(c.faults);
    returned = playTheGamesSounds(m.console, m.clock);
    output = m.speaker.waitForOutput();
    m.speaker.shutdown();
    threadsAfter = namedThreadsAfterJoins();
  });
  EXPECT_EQ(returned, expected) << "each call returns when it does on the test platform";
  EXPECT_EQ(output, SdlSpeaker::Output::failed);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(threadsAfter, std::vector<std::string>{});
}

SdlSpeaker::Faults libraryMissing() {
  SdlSpeaker::Faults f;
  f.library.soname = "libSDL2-missing.so.0";
  return f;
}
SdlSpeaker::Faults functionMissing() {
  SdlSpeaker::Faults f;
  f.library.missing = "PauseAudioDevice";
  return f;
}
SdlSpeaker::Faults deviceFails() {
  SdlSpeaker::Faults f;
  f.openDevice = true;
  return f;
}
SdlSpeaker::Faults deviceThreadFails() {
  SdlSpeaker::Faults f;
  f.deviceThread = true;
  return f;
}
SdlSpeaker::Faults noMemory() {
  SdlSpeaker::Faults f;
  f.allocation = true;
  return f;
}

INSTANTIATE_TEST_SUITE_P(EachPoint, SdlSpeakerFaults,
                         ::testing::Values(FaultCase{"LibraryMissing", libraryMissing(), nullptr},
                                           FaultCase{"FunctionMissing", functionMissing(), nullptr},
                                           FaultCase{"NoSuchDriver", {}, "no-such-driver"},
                                           // Through SDL's file driver, which would open.
                                           FaultCase{"DeviceDoesNotOpen", deviceFails(), "disk"},
                                           FaultCase{"DeviceThreadNotCreated", deviceThreadFails(), "disk"},
                                           FaultCase{"NoMemoryForTheSynthesizer", noMemory(), "disk"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SdlSpeakerFaults, WithoutSoundChosenNothingIsLoadedOrStarted) {
  SpeakerMachine<VirtualClock> m;
  m.console.speaker.playNotes("AB");
  m.clock.advanceTo(m.clock.now() + 1000 * kStepPeriod);
  EXPECT_EQ(m.speaker.output(), SdlSpeaker::Output::off);
  EXPECT_EQ(namedThreads(), std::vector<std::string>{});
  EXPECT_EQ(m.speaker.closeDeadline(), kForever);
}

// --- written by SDL's file driver ---------------------------------------------------

// SDL's "disk" driver: every buffer the callback fills goes into a file, a
// callback every `delayMs` (by default the length of a buffer, as a device
// takes them).
class SdlSpeakerWritten : public ::testing::Test {
 protected:
  void useDiskDriver(std::optional<int> delayMs = std::nullopt) {
    file_.emplace("SDL_DISKAUDIOFILE", dir_.path + "/written.raw");
    if (delayMs) delay_.emplace("SDL_DISKAUDIODELAY", std::to_string(*delayMs));
  }
  std::vector<float> written() const {
    std::ifstream in(dir_.path + "/written.raw", std::ios::binary);
    std::vector<float> samples;
    for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) samples.push_back(v);
    return samples;
  }

  TempDir dir_;
  std::optional<ScopedEnv> file_;
  std::optional<ScopedEnv> delay_;
};

TEST_F(SdlSpeakerWritten, EveryNoteGapAndBeepIsTheSynthsRenderingToTheSample) {
  useDiskDriver();
  {
    SpeakerMachine<MonotonicClock> m(SdlSpeaker::Faults{}, "disk");
    m.console.speaker.prepareOutput();
    // The title tune at once, as the game plays it after the sound question
    // (the device is still opening); then the beep, and the tune of a win,
    // each a run of its own.
    m.console.speaker.playNotes("abbcde");
    m.idle(0.9);
    m.console.speaker.playTone(250, 7.0f);
    m.idle(0.7);
    m.console.speaker.playNotes("AB");
    m.idle(1.0);
    ASSERT_EQ(m.speaker.output(), SdlSpeaker::Output::open);
  }
  expectRuns(written(), {titleTune(), beep(), winTune()});
}

// A device whose callback comes later than its latency after a run began
// (a loaded machine) renders the run from later on, whole: a stall of the
// device is not a short tone. With a callback every 300 ms the run reaches
// it up to 300 ms late, against a latency of 26 ms.
TEST_F(SdlSpeakerWritten, ARunACallbackTakesLateIsHeardWholeLater) {
  useDiskDriver(300);
  const std::vector<RunEntry> tone = {{1000, 33}};  // playTone(1000, 1.0)
  {
    SpeakerMachine<MonotonicClock> m(SdlSpeaker::Faults{}, "disk");
    m.speaker.openOutput();
    ASSERT_EQ(m.speaker.waitForOutput(), SdlSpeaker::Output::open);
    for (int run = 0; run < 4; ++run) {
      m.console.speaker.playTone(1000, 1.0f);
      // Its 2.8 thousand samples take three callbacks, and one to go.
      m.idle(1.3);
    }
  }
  // The file is not in real time: the runs lie closer there.
  expectRuns(written(), {tone, tone, tone, tone}, 1000);
}

// --- SDL shared with the window's video -----------------------------------------

// The calls of SDL functions that change what SDL shares, and the threads
// they came from.
struct SharedStateCalls {
  static inline std::mutex lock;
  static inline std::vector<std::pair<std::string, std::thread::id>> calls;
  static inline decltype(&::SDL_SetHint) setHint = nullptr;
  static inline decltype(&::SDL_InitSubSystem) initSubSystem = nullptr;
  static inline decltype(&::SDL_QuitSubSystem) quitSubSystem = nullptr;
  static inline decltype(&::SDL_Quit) quit = nullptr;
  static inline decltype(&::SDL_OpenAudioDevice) openAudioDevice = nullptr;

  static void note(const char* name) {
    const std::lock_guard<std::mutex> guard(lock);
    calls.emplace_back(name, std::this_thread::get_id());
  }
  // Points `sdl`'s functions at recorders that call the real ones.
  static void watch(SdlLibrary& sdl) {
    calls.clear();
    setHint = sdl.SetHint;
    initSubSystem = sdl.InitSubSystem;
    quitSubSystem = sdl.QuitSubSystem;
    quit = sdl.Quit;
    openAudioDevice = sdl.OpenAudioDevice;
    sdl.SetHint = [](const char* name, const char* value) {
      note("SetHint");
      return setHint(name, value);
    };
    sdl.InitSubSystem = [](Uint32 flags) {
      note("InitSubSystem");
      return initSubSystem(flags);
    };
    sdl.QuitSubSystem = [](Uint32 flags) {
      note("QuitSubSystem");
      quitSubSystem(flags);
    };
    sdl.Quit = [] {
      note("Quit");
      quit();
    };
    sdl.OpenAudioDevice = [](const char* device, int capture, const SDL_AudioSpec* want, SDL_AudioSpec* have,
                             int changes) {
      note("OpenAudioDevice");
      return openAudioDevice(device, capture, want, have, changes);
    };
  }
};

// SDL's hints and its subsystems are not safe to change from two threads:
// the window pumps its video on the program's thread, so the speaker that
// shares its SDL changes them there too (only the device's own opening and
// closing, which wait, go to a thread of their own).
TEST_F(SdlSpeakerWritten, SdlCallsThatChangeWhatSdlSharesAreMadeOnTheProgramsThread) {
  useDiskDriver();
  std::shared_ptr<SdlLibrary> sdl = SdlLibrary::load();
  ASSERT_NE(sdl, nullptr);
  SharedStateCalls::watch(*sdl);
  {
    SpeakerMachine<MonotonicClock> m(sdl, "disk");
    m.console.speaker.prepareOutput();
    m.console.speaker.playTone(440, 1.0f);
    // The device closes two seconds after the tone, and opens again.
    m.idle(2.8);
    ASSERT_EQ(m.speaker.output(), SdlSpeaker::Output::closed);
    m.console.speaker.playTone(440, 1.0f);
    m.idle(0.5);
    m.speaker.shutdown();
  }
  const std::thread::id program = std::this_thread::get_id();
  int opens = 0;
  int inits = 0;
  for (const auto& [name, thread] : SharedStateCalls::calls) {
    if (name == "OpenAudioDevice") {
      ++opens;
      continue;
    }
    if (name == "InitSubSystem") ++inits;
    EXPECT_EQ(thread, program) << name << " on another thread";
    EXPECT_NE(name, "Quit") << "the window's SDL is the window's to quit";
  }
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(inits, 2);
}

// --- through a real sound server -------------------------------------------------

class SdlSpeakerRecorded : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = &SoundServer::shared(SoundServerKind::pipeWire);
    if (!server_->running()) GTEST_SKIP() << server_->problem();
    env_.emplace("PULSE_SERVER", server_->address());
  }
  SoundServer* server_ = nullptr;
  std::optional<ScopedEnv> env_;
};

// The first run waits for no device: when the device opens late (a server
// held up, as on a loaded machine), the run is heard whole from then on.
TEST_F(SdlSpeakerRecorded, TheFirstRunIsHeardWholeWhenTheDeviceOpensLate) {
  SpeakerMachine<MonotonicClock> m(SdlSpeaker::Faults{}, "pulseaudio");
  const std::size_t mark = server_->recorded();
  server_->pause();
  m.console.speaker.prepareOutput();
  m.console.speaker.playNotes("MBAB");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  server_->resume();
  m.idle(2.0);
  EXPECT_EQ(m.speaker.output(), SdlSpeaker::Output::open);
  expectRuns(server_->recording(mark), {winTune()});
}

TEST_F(SdlSpeakerRecorded, OnlySdlsThreadsRunWhileATunePlaysAndNoneInASilence) {
  SpeakerMachine<MonotonicClock> m;
  m.console.speaker.prepareOutput();
  m.console.speaker.playNotes("MBabbcde");
  ASSERT_EQ(m.speaker.waitForOutput(), SdlSpeaker::Output::open);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto playing = namedThreads();
  // The audio callback runs on SDL's audio thread; SDL's driver has its
  // own hot-plug thread. The thread that opened the device has been joined.
  EXPECT_EQ(countStartingWith(playing, "SDLAudio"), 1u) << joined(playing);
  EXPECT_EQ(countStartingWith(playing, "torva"), 0u) << joined(playing);
  std::ifstream callback("/proc/self/task/" + std::to_string(m.speaker.audioCallbackThread()) + "/comm");
  std::string callbackName;
  std::getline(callback, callbackName);
  EXPECT_EQ(callbackName.rfind("SDLAudio", 0), 0u) << callbackName;
  // The tune lasts 3.1 s; two seconds of silence after it close the device.
  m.idle(5.5);
  EXPECT_EQ(m.speaker.output(), SdlSpeaker::Output::closed);
  EXPECT_EQ(namedThreadsAfterJoins(), std::vector<std::string>{});
  // The next sound opens it again and is heard.
  const std::size_t mark = server_->recorded();
  m.console.speaker.playTone(250, 7.0f);
  m.idle(0.8);
  EXPECT_EQ(m.speaker.output(), SdlSpeaker::Output::open);
  const auto beep = soundStretches(server_->recording(mark));
  ASSERT_EQ(beep.size(), 1u);
  EXPECT_NEAR(beep[0].pitch, speakerPitch(250), speakerPitch(250) * 0.005);
  EXPECT_LE(beep[0].last - beep[0].first, sampleOfStep(1 + 231, 48000) - sampleOfStep(1, 48000) + 2);
}

}  // namespace
}  // namespace torva
