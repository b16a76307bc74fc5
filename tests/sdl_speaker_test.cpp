// The real speaker: SDL loaded at run time, every way bringing the audio up
// can fail (each leaves the game silent, with its timing, printing nothing),
// the tones as a real sound server plays them (recorded from a private
// PulseAudio's monitor, to the sample), the threads that run, and the built
// game in a pseudo-terminal without sound, without a server and short of
// memory.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdl/SdlLibrary.h"
#include "platform/audio/SdlSpeaker.h"
#include "platform/pc/SquareWaveSynth.h"
#include "platform/virtual/VirtualClock.h"
#include "platform/virtual/VirtualPlatform.h"
#include "support/MonotonicClock.h"
#include "support/PtyRun.h"
#include "support/ScopedEnv.h"
#include "support/SpeakerMachine.h"
#include "support/SoundServer.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A default quarter note: 262 steps of tone and 37 of silence.
constexpr std::int64_t kTone = 262;
constexpr std::int64_t kGap = 37;
constexpr std::int64_t kBeep = 231;  // playTone(250, 7.0)

// A temporary directory, removed with the object.
struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "torva-speaker-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

// Runs `body` with this process's standard output and error going into a
// file; returns everything written to either.
std::string capturedOutput(const std::function<void()>& body) {
  TempDir dir;
  const std::string path = dir.path + "/out";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(file, 0);
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(1);
  const int savedErr = ::dup(2);
  ::dup2(file, 1);
  ::dup2(file, 2);
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  ::close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names of this process's threads that have names of their own, in
// order. Every thread the speaker or SDL starts is named; one that keeps the
// program's name is the main thread or a sanitizer's.
std::vector<std::string> namedThreads() {
  std::vector<std::string> names;
  std::ifstream self("/proc/self/comm");
  std::string program;
  std::getline(self, program);
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != program) names.push_back(name);
  }
  ::closedir(tasks);
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t countStartingWith(const std::vector<std::string>& names, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; }));
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += "[" + n + "] ";
  return out;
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

// The game's calls of the speaker, with the moment each one returns.
std::vector<PitTime> playTheGamesSounds(Console& console, VirtualClock& clock) {
  std::vector<PitTime> returned;
  console.speaker.prepareOutput();
  console.speaker.playNotes("abbcde");
  returned.push_back(clock.now());
  console.speaker.playTone(250, 7.0f);
  returned.push_back(clock.now());
  console.speaker.playTone(250, 7.0f);
  returned.push_back(clock.now());
  console.speaker.playNotes("AB");
  returned.push_back(clock.now());
  clock.advanceTo(clock.now() + 2000 * kStepPeriod);
  returned.push_back(console.speaker.playerRunning() ? 1 : 0);
  console.speaker.stopSound();
  return returned;
}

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
    threadsAfter = namedThreads();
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

// --- through a real sound server -------------------------------------------------

// Samples from step `from` to step `to` of a run.
std::int64_t samplesBetween(std::int64_t from, std::int64_t to) {
  return sampleOfStep(to, 48000) - sampleOfStep(from, 48000);
}

class SdlSpeakerRecorded : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = &SoundServer::shared();
    if (!server_->running()) GTEST_SKIP() << server_->problem();
    env_.emplace("PULSE_SERVER", server_->address());
  }
  SoundServer* server_ = nullptr;
  std::optional<ScopedEnv> env_;
};

TEST_F(SdlSpeakerRecorded, EveryNoteGapAndBeepLastsItsStepsToTwoSamples) {
  std::vector<float> y;
  {
    SpeakerMachine<MonotonicClock> m;
    m.console.speaker.prepareOutput();
    const std::size_t mark = server_->recorded();
    // The title tune at once, as the game plays it after the sound question;
    // then the beep, and the tune of a win, each a run of its own.
    m.console.speaker.playNotes("abbcde");
    m.idle(0.9);
    m.console.speaker.playTone(250, 7.0f);
    m.idle(0.7);
    m.console.speaker.playNotes("AB");
    m.idle(1.0);
    ASSERT_EQ(m.speaker.output(), SdlSpeaker::Output::open) << "the device opened through the test server";
    y = server_->recording(mark);
  }
  const auto s = soundStretches(y);
  struct Expected {
    int frequency;
    std::int64_t firstStep;  // of its run
    std::int64_t steps;
  };
  std::vector<Expected> tones;
  const int title[] = {1760, 1976, 1976, 1047, 1175, 1319};
  for (int i = 0; i < 6; ++i) tones.push_back({title[i], 1 + i * (kTone + kGap), kTone});
  tones.push_back({250, 1, kBeep});
  tones.push_back({1760, 1, kTone});
  tones.push_back({1976, 1 + kTone + kGap, kTone});
  ASSERT_EQ(s.size(), tones.size());
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const Expected& e = tones[i];
    SCOPED_TRACE(::testing::Message() << "tone " << i << " at " << e.frequency << " Hz");
    const double pitch = speakerPitch(static_cast<std::uint16_t>(e.frequency));
    EXPECT_NEAR(s[i].pitch, pitch, pitch * 0.005);
    EXPECT_NEAR(static_cast<double>(s[i].last - s[i].first),
                static_cast<double>(samplesBetween(e.firstStep, e.firstStep + e.steps)), 2.0);
    const bool gapFollows = i + 1 < tones.size() && tones[i + 1].firstStep > e.firstStep;
    if (gapFollows) {
      EXPECT_NEAR(static_cast<double>(s[i + 1].first - s[i].last),
                  static_cast<double>(samplesBetween(e.firstStep + e.steps, tones[i + 1].firstStep)), 2.0)
          << "the gap after it";
    }
  }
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
  EXPECT_EQ(namedThreads(), std::vector<std::string>{});
  // The next sound opens it again and is heard.
  const std::size_t mark = server_->recorded();
  m.console.speaker.playTone(250, 7.0f);
  m.idle(0.8);
  EXPECT_EQ(m.speaker.output(), SdlSpeaker::Output::open);
  const auto beep = soundStretches(server_->recording(mark));
  ASSERT_EQ(beep.size(), 1u);
  EXPECT_NEAR(beep[0].pitch, speakerPitch(250), speakerPitch(250) * 0.005);
  EXPECT_LE(beep[0].last - beep[0].first, samplesBetween(1, 1 + kBeep) + 2);
}

// --- the built game in a pseudo-terminal -------------------------------------------

std::string buildDirectory() {
  const char* dir = std::getenv("TORVA_BUILD_DIR");
  return dir ? dir : "";
}

// Runs the built game and answers the sound question with `answer`; then a
// refused guess (the beep), -1, and the space bar on the results.
class GameRun {
 public:
  GameRun(const std::string& directory, char answer, std::vector<std::string> environment,
          std::size_t addressSpaceLimit = 0) {
    PtyRunOptions o;
    o.directory = directory;
    o.environment = std::move(environment);
    o.addressSpaceLimit = addressSpaceLimit;
    run_.emplace(o);
    answer_ = answer;
  }

  bool until(const std::string& text, double seconds = 10) {
    return run_->pumpUntil([&] { return run_->output().find(text) != std::string::npos; }, seconds);
  }
  // To the guess prompt of the first game.
  bool toTheGuess() {
    if (!until("Do You Want Sound?(Y/n)")) return false;
    run_->type(std::string(1, answer_) + "\r");
    return until("-1 WILL QUIT");
  }
  // From the guess prompt to the end; the exit status.
  std::optional<int> toTheEnd() {
    run_->type("200\r");
    if (!until("ERROR!!")) return std::nullopt;
    run_->pumpFor(0.5);
    run_->type("-1\r");
    if (!until("Press <SPACE> When Done")) return std::nullopt;
    run_->type(" ");
    const auto end = run_->waitForExit(10);
    if (!end || !end->exited) return std::nullopt;
    return end->code;
  }
  PtyRun& pty() { return *run_; }

 private:
  std::optional<PtyRun> run_;
  char answer_ = 'n';
};

class SdlSpeakerInTheGame : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path build = buildDirectory();
    if (build.empty() || !fs::exists(build / "torva") || !fs::exists(build / "TITLE.DSC")) {
      GTEST_SKIP() << "no built program beside its pictures (TORVA_BUILD_DIR)";
    }
    for (const char* name : {"torva", "TITLE.DSC", "SCREEN.DSC"}) fs::copy_file(build / name, fs::path(dir_.path) / name);
  }
  // Where no sound server, PipeWire or ALSA device can be found.
  std::vector<std::string> nothingToFind() const {
    const std::string empty = dir_.path + "/empty";
    fs::create_directory(empty);
    std::ofstream(dir_.path + "/asound.conf");
    return {"PULSE_SERVER=unix:" + empty + "/none", "PIPEWIRE_CONFIG_DIR=" + empty,
            "PIPEWIRE_RUNTIME_DIR=" + empty, "XDG_RUNTIME_DIR=" + empty,
            "ALSA_CONFIG_PATH=" + dir_.path + "/asound.conf"};
  }

  TempDir dir_;
};

TEST_F(SdlSpeakerInTheGame, WithoutSoundNoAudioLibraryIsMapped) {
  GameRun silent(dir_.path, 'n', nothingToFind());
  ASSERT_TRUE(silent.toTheGuess()) << silent.pty().output();
  EXPECT_EQ(audioLibrariesMapped(silent.pty().pid()), 0);
  EXPECT_EQ(silent.toTheEnd(), 0);

  GameRun sound(dir_.path, 'y', nothingToFind());
  ASSERT_TRUE(sound.toTheGuess()) << sound.pty().output();
  EXPECT_GT(audioLibrariesMapped(sound.pty().pid()), 0) << "sound chosen: SDL is loaded";
  EXPECT_EQ(sound.toTheEnd(), 0);
}

// PipeWire's client library, installed and with no configuration to read
// and no server to meet (also while a test server runs, which the game must
// not find), says so on stderr unless told otherwise. It is SDL's driver
// where PipeWire's socket is there and no PulseAudio server.
TEST_F(SdlSpeakerInTheGame, WithoutAServerNothingReachesTheTerminal) {
  if (SoundServer::shared().running()) {
    ASSERT_EQ(std::getenv("PULSE_SERVER"), nullptr) << "the test server is reached only through PULSE_SERVER";
  }
  std::vector<std::string> environment = nothingToFind();
  // A PipeWire socket that nobody listens on.
  const std::string socketPath = dir_.path + "/empty/pipewire-0";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::strncpy(where.sun_path, socketPath.c_str(), sizeof where.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
  ::close(fd);

  const std::string noise = "client.conf";
  // The check meets the case: the library's own words, when its log level
  // is the user's.
  std::vector<std::string> loud = environment;
  loud.push_back("PIPEWIRE_DEBUG=2");
  GameRun control(dir_.path, 'y', loud);
  ASSERT_TRUE(control.toTheGuess()) << control.pty().output();
  EXPECT_EQ(control.toTheEnd(), 0);
  EXPECT_NE(control.pty().output().find(noise), std::string::npos) << "libpipewire is installed by tools/install-deps";

  GameRun quiet(dir_.path, 'y', environment);
  ASSERT_TRUE(quiet.toTheGuess()) << quiet.pty().output();
  EXPECT_EQ(quiet.toTheEnd(), 0);
  EXPECT_EQ(quiet.pty().output().find(noise), std::string::npos);
  EXPECT_EQ(quiet.pty().output().find("pw."), std::string::npos);
}

// Short of memory, each step of bringing the audio up fails somewhere else:
// the library, SDL's threads, the sound library's own threads and memory,
// ALSA's PulseAudio plug-in waiting for a thread that never started. The
// game plays on silently every time, says nothing and ends in order.
TEST_F(SdlSpeakerInTheGame, ShortOfMemoryTheGamePlaysOnSilently) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address space limit";
  SoundServer& server = SoundServer::shared();
  if (!server.running()) GTEST_SKIP() << server.problem();
  for (const std::size_t kilobytes : {24576u, 36864u, 40960u, 49152u, 65536u, 131072u}) {
    SCOPED_TRACE(::testing::Message() << "ulimit -v " << kilobytes);
    GameRun run(dir_.path, 'y', {"PULSE_SERVER=" + server.address()}, kilobytes * 1024);
    ASSERT_TRUE(run.toTheGuess()) << run.pty().output();
    EXPECT_EQ(run.toTheEnd(), 0) << run.pty().output();
    for (const char* said : {"internal error", "mmap", "failed", "rror"}) {
      EXPECT_EQ(run.pty().output().find(said), std::string::npos) << said;
    }
  }
}

}  // namespace
}  // namespace torva
