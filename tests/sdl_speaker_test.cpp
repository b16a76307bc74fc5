// The real speaker: SDL loaded at run time, and every way bringing the audio
// up can fail (each leaves the game silent, with its timing, printing
// nothing).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/real/SdlLibrary.h"
#include "platform/real/SdlSpeaker.h"
#include "platform/virtual/VirtualClock.h"
#include "platform/virtual/VirtualPlatform.h"
#include "support/SpeakerMachine.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
SdlSpeaker::Faults openerThreadFails() {
  SdlSpeaker::Faults f;
  f.openerThread = true;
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
                                           FaultCase{"OpenerThreadNotCreated", openerThreadFails(), "disk"},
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

}  // namespace
}  // namespace torva
