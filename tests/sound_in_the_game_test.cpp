// The built game's sound, in a pseudo-terminal: which libraries it maps and
// when, what it plays through a private sound server (PulseAudio, and
// PipeWire with its PulseAudio server), and that no failure of the sound
// ends or disturbs the game: no server, memory short, a file-size limit, a
// server that stops answering while the game ends.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/BuildTree.h"
#include "support/ProcessProbe.h"
#include "support/PtyRun.h"
#include "support/RunRecording.h"
#include "support/Sanitizers.h"
#include "support/SoundServer.h"
#include "support/SpeakerMachine.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

// Mappings of the library `name` in the process.
int mapped(pid_t pid, const char* name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int found = 0;
  for (std::string line; std::getline(maps, line);) found += line.find(name) != std::string::npos ? 1 : 0;
  return found;
}

// Runs the built game and answers the sound question with `answer`; then a
// refused guess (the beep), -1, and the space bar on the results.
class GameRun {
 public:
  GameRun(const std::string& directory, char answer, std::vector<std::string> environment,
          std::size_t addressSpaceLimit = 0, long long fileSizeLimit = -1) {
    PtyRunOptions o;
    o.directory = directory;
    o.environment = std::move(environment);
    o.addressSpaceLimit = addressSpaceLimit;
    o.fileSizeLimit = fileSizeLimit;
    run_.emplace(o);
    answer_ = answer;
  }

  bool until(const std::string& text, double seconds = 10) {
    return run_->pumpUntil([&] { return run_->output().find(text) != std::string::npos; }, seconds);
  }
  bool toTheSoundQuestion() { return until("Do You Want Sound?(Y/n)"); }
  void answer() { run_->type(std::string(1, answer_) + "\r"); }
  // To the guess prompt of the first game.
  bool toTheGuess() {
    if (!toTheSoundQuestion()) return false;
    answer();
    return until("-1 WILL QUIT");
  }
  // From the guess prompt to the end, after `pause` seconds there; the exit
  // status.
  std::optional<int> toTheEnd(double pause = 0) {
    run_->pumpFor(pause);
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

class SoundInTheGame : public ::testing::Test {
 protected:
  void SetUp() override {
    const BuildTree tree = findBuildTree();
    ASSERT_TRUE(tree) << tree.problem;
    const fs::path build = tree.directory;
    for (const char* name : {"torva", "TITLE.DSC", "SCREEN.DSC"}) fs::copy_file(build / name, fs::path(dir_.path) / name);
  }
  // Where no sound server, PipeWire or ALSA device can be found.
  std::vector<std::string> nothingToFind() const {
    const std::string empty = dir_.path + "/empty";
    fs::create_directories(empty);
    std::ofstream(dir_.path + "/asound.conf");
    return {"PULSE_SERVER=unix:" + empty + "/none", "PIPEWIRE_CONFIG_DIR=" + empty,
            "PIPEWIRE_RUNTIME_DIR=" + empty, "XDG_RUNTIME_DIR=" + empty,
            "ALSA_CONFIG_PATH=" + dir_.path + "/asound.conf"};
  }

  TempDir dir_;
};

TEST_F(SoundInTheGame, WithoutSoundNoAudioLibraryIsMapped) {
  GameRun silent(dir_.path, 'n', nothingToFind());
  ASSERT_TRUE(silent.toTheGuess()) << silent.pty().output();
  EXPECT_EQ(audioLibrariesMapped(silent.pty().pid()), 0);
  EXPECT_EQ(silent.toTheEnd(), 0);

  GameRun sound(dir_.path, 'y', nothingToFind());
  ASSERT_TRUE(sound.toTheGuess()) << sound.pty().output();
  EXPECT_GT(mapped(sound.pty().pid(), "libSDL2"), 0) << "sound chosen, no server: SDL is loaded";
  EXPECT_EQ(sound.toTheEnd(), 0);

  SoundServer& server = SoundServer::shared();
  if (!server.running()) GTEST_SKIP() << server.problem();
  GameRun served(dir_.path, 'y', {"PULSE_SERVER=" + server.address()});
  ASSERT_TRUE(served.toTheGuess()) << served.pty().output();
  EXPECT_GT(mapped(served.pty().pid(), "libpulse"), 0) << "a server: libpulse is loaded";
  EXPECT_EQ(mapped(served.pty().pid(), "libSDL2"), 0) << "and SDL is not";
  EXPECT_EQ(served.toTheEnd(), 0);
}

// PipeWire's client library, installed and with no configuration to read
// and no server to meet (also while a test server runs, which the game must
// not find), says so on stderr unless told otherwise. It is SDL's driver
// where PipeWire's socket is there and no PulseAudio server.
TEST_F(SoundInTheGame, WithoutAServerNothingReachesTheTerminal) {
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

class SoundInTheGameThrough : public SoundInTheGame, public ::testing::WithParamInterface<SoundServerKind> {
 protected:
  void SetUp() override {
    SoundInTheGame::SetUp();
    if (IsSkipped()) return;
    server_ = &SoundServer::shared(GetParam());
    if (!server_->running()) GTEST_SKIP() << server_->problem();
  }
  SoundServer* server_ = nullptr;
};

// The title tune and the beep, each to the sample as the synth renders it;
// also when a file-size limit refuses the shared memory that libpulse sets
// up (with SIGXFSZ, which would end the game): the sound goes on without it.
TEST_P(SoundInTheGameThrough, TheTuneAndTheBeepAreHeardAlsoUnderAFileSizeLimit) {
  for (const long long limit : {-1LL, 1LL << 20}) {
    SCOPED_TRACE(::testing::Message() << "file size limit " << limit);
    const std::size_t mark = server_->recorded();
    GameRun run(dir_.path, 'y', {"PULSE_SERVER=" + server_->address()}, 0, limit);
    ASSERT_TRUE(run.toTheGuess()) << run.pty().output();
    // The beep after the tune's end (0.6 s after the playfield shows).
    EXPECT_EQ(run.toTheEnd(1.5), 0) << run.pty().output();
    const std::vector<float> y = server_->recording(mark);
    const std::vector<RecordedRun> runs = splitRuns(y);
    ASSERT_EQ(runs.size(), 2u);
    const RunComparison title = compareRun(y, runs[0], renderRun(changesOf(titleTune())));
    EXPECT_EQ(title.mismatches, 0) << title;
    const RunComparison beeped = compareRun(y, runs[1], renderRun(changesOf(beep())));
    EXPECT_EQ(beeped.mismatches, 0) << beeped;
  }
}

// A termination ends the game at once, also while the tune plays and the
// server has stopped answering: nothing of the end waits for the server.
TEST_P(SoundInTheGameThrough, ASignalEndsTheGameAtOnceWhileTheServerIsHeldUp) {
  GameRun run(dir_.path, 'y', {"PULSE_SERVER=" + server_->address()});
  ASSERT_TRUE(run.toTheSoundQuestion()) << run.pty().output();
  run.answer();
  run.pty().pumpFor(0.5);
  server_->pause();
  run.pty().signal(SIGTERM);
  const std::optional<PtyExit> end = run.pty().waitForExit(5);
  server_->resume();
  ASSERT_TRUE(end.has_value()) << "the game still runs while the server is stopped";
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->code, 128 + SIGTERM);
}

// Short of memory, each step of bringing the sound up fails somewhere else:
// the library, its thread, the sound library's own threads and memory. The
// game plays on silently every time, says nothing and ends in order.
TEST_P(SoundInTheGameThrough, ShortOfMemoryTheGamePlaysOnSilently) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address space limit";
  for (const std::size_t kilobytes : {24576u, 36864u, 40960u, 49152u, 65536u, 131072u}) {
    SCOPED_TRACE(::testing::Message() << "ulimit -v " << kilobytes);
    GameRun run(dir_.path, 'y', {"PULSE_SERVER=" + server_->address()}, kilobytes * 1024);
    ASSERT_TRUE(run.toTheGuess()) << run.pty().output();
    EXPECT_EQ(run.toTheEnd(), 0) << run.pty().output();
    for (const char* said : {"internal error", "mmap", "failed", "rror"}) {
      EXPECT_EQ(run.pty().output().find(said), std::string::npos) << said;
    }
  }
}

// Where PipeWire runs without its PulseAudio server, SDL's PipeWire driver
// plays; short of memory, libpipewire crashes where one of its allocations
// fails, so with an address-space limit that leaves it little room the game
// plays silently instead. Without a limit the tune is heard.
TEST_F(SoundInTheGame, ShortOfMemoryThroughSdlsPipeWireTheGamePlaysOnSilently) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address space limit";
  SoundServer& server = SoundServer::shared(SoundServerKind::pipeWire);
  if (!server.running()) GTEST_SKIP() << server.problem();
  const std::string noPulse = dir_.path + "/no-pulse";
  fs::create_directories(noPulse);
  // No PulseAudio server to find, not even the machine's own.
  const std::vector<std::string> environment = {"PIPEWIRE_RUNTIME_DIR=" + server.runtimeDirectory(),
                                                "XDG_RUNTIME_DIR=" + noPulse,
                                                "PULSE_SERVER=unix:" + noPulse + "/native"};
  {
    const std::size_t mark = server.recorded();
    GameRun run(dir_.path, 'y', environment);
    ASSERT_TRUE(run.toTheGuess()) << run.pty().output();
    EXPECT_GT(mapped(run.pty().pid(), "libpipewire"), 0) << "SDL's PipeWire driver plays";
    EXPECT_EQ(run.toTheEnd(), 0) << run.pty().output();
    EXPECT_FALSE(splitRuns(server.recording(mark)).empty()) << "the tune is heard";
  }
  // Where an allocation fails differs from machine to machine: every 4 MiB
  // where it was seen to crash.
  for (std::size_t mebibytes = 32; mebibytes <= 96; mebibytes += 4) {
    SCOPED_TRACE(::testing::Message() << "ulimit -v " << mebibytes * 1024);
    GameRun run(dir_.path, 'y', environment, mebibytes << 20);
    ASSERT_TRUE(run.toTheGuess()) << run.pty().output();
    EXPECT_EQ(run.toTheEnd(), 0) << run.pty().output();
    for (const char* said : {"internal error", "mmap", "failed", "rror"}) {
      EXPECT_EQ(run.pty().output().find(said), std::string::npos) << said;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Through, SoundInTheGameThrough,
                         ::testing::Values(SoundServerKind::pulseAudio, SoundServerKind::pipeWire),
                         [](const auto& param) {
                           return std::string(param.param == SoundServerKind::pulseAudio ? "PulseAudio" : "PipeWire");
                         });

}  // namespace
}  // namespace torva
