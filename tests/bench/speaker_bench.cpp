// The real speaker, measured. The built game in a pseudo-terminal, with sound
// through a private PulseAudio and its null sink: the CPU it uses while the
// title tune plays (the real flow, the foreground mode's wait) and at a
// prompt once the sound is over, with its wake-ups; the time from its start
// to the first prompt beside a minimal ncurses program's. In-process: the
// time the audio device takes to open, how much of a beep after a long
// silence is cut while the device opens again, and the cost of rendering
// the square wave.
//
// The game measured is the one in TORVA_BUILD_DIR (by default the build
// directory these benchmarks belong to), so that another build can be
// measured the same way.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/SdlSpeaker.h"
#include "platform/pc/SquareWaveSynth.h"
#include "support/MonotonicClock.h"
#include "support/PtyRun.h"
#include "support/SoundServer.h"
#include "support/SpeakerMachine.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

constexpr char kSoundQuestion[] = "Do You Want Sound?(Y/n)";
constexpr char kPlayfield[] = "-1 WILL QUIT";

std::string buildDirectory() {
  if (const char* dir = std::getenv("TORVA_BUILD_DIR")) return dir;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every thread of a process: its CPU time (ns, from schedstat) and its
// context switches, voluntary and not (each sleep that ends is one).
struct ThreadUsage {
  std::int64_t cpuNanoseconds = 0;
  std::int64_t switches = 0;
};
using ProcessUsage = std::map<std::string, ThreadUsage>;

ProcessUsage usageOf(pid_t pid) {
  ProcessUsage usage;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return usage;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    ThreadUsage& thread = usage[entry->d_name];
    std::ifstream(tasks + "/" + entry->d_name + "/schedstat") >> thread.cpuNanoseconds;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        thread.switches += std::stoll(line.substr(line.find(':') + 1));
      }
    }
  }
  ::closedir(dir);
  return usage;
}

// What the threads alive at the end used since `before` (a thread that
// ended in between takes its share with it).
ThreadUsage usedSince(const ProcessUsage& before, const ProcessUsage& after) {
  ThreadUsage used;
  for (const auto& [tid, now] : after) {
    const auto then = before.find(tid);
    const ThreadUsage start = then == before.end() ? ThreadUsage{} : then->second;
    used.cpuNanoseconds += now.cpuNanoseconds - start.cpuNanoseconds;
    used.switches += now.switches - start.switches;
  }
  return used;
}

bool shows(PtyRun& run, const char* text, double seconds = 10) {
  return run.pumpUntil([&] { return run.output().find(text) != std::string::npos; }, seconds);
}

PtyRunOptions gameOptions(const SoundServer& server) {
  PtyRunOptions o;
  o.directory = buildDirectory();
  o.environment = {"PULSE_SERVER=" + server.address()};
  return o;
}

SoundServer* serverOrSkip(benchmark::State& state) {
  SoundServer& server = SoundServer::shared();
  if (!server.running()) {
    state.SkipWithError(server.problem().c_str());
    return nullptr;
  }
  return &server;
}

// The game's CPU time while the title tune plays, as a share of one core:
// from 0.3 s after "y" (the device open and the tune under way) until the
// playfield appears, which is when the foreground mode's wait returns
// (2.5 s into the tune) and the count loop is done.
void BM_CpuWhileTheTitleTunePlays(benchmark::State& state) {
  SoundServer* server = serverOrSkip(state);
  if (server == nullptr) return;
  std::vector<double> shares;
  for (auto _ : state) {
    PtyRun run(gameOptions(*server));
    if (!shows(run, kSoundQuestion)) {
      state.SkipWithError("no sound question");
      return;
    }
    run.type("y\r");
    run.pumpFor(0.3);
    const ProcessUsage before = usageOf(run.pid());
    const auto start = std::chrono::steady_clock::now();
    if (!shows(run, kPlayfield)) {
      state.SkipWithError("no playfield");
      return;
    }
    const ThreadUsage used = usedSince(before, usageOf(run.pid()));
    shares.push_back(100.0 * static_cast<double>(used.cpuNanoseconds) / 1e9 / secondsSince(start));
    run.signal(SIGTERM);
    run.waitForExit(5);
  }
  std::sort(shares.begin(), shares.end());
  state.counters["cpu_percent_of_a_core_median"] = shares[shares.size() / 2];
  state.counters["cpu_percent_of_a_core_max"] = shares.back();
}
BENCHMARK(BM_CpuWhileTheTitleTunePlays)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The game's CPU time and wake-ups at the guess prompt once the title
// tune's sound is three seconds over (its device closed after two), over
// five seconds; and its threads then.
void BM_CpuAtAPromptAfterSound(benchmark::State& state) {
  SoundServer* server = serverOrSkip(state);
  if (server == nullptr) return;
  double share = 0;
  double wakeups = 0;
  double threads = 0;
  for (auto _ : state) {
    PtyRun run(gameOptions(*server));
    if (!shows(run, kSoundQuestion)) {
      state.SkipWithError("no sound question");
      return;
    }
    run.type("y\r");
    if (!shows(run, kPlayfield)) {
      state.SkipWithError("no playfield");
      return;
    }
    // The tune's last 0.58 s, then the two seconds after which the device closes.
    run.pumpFor(3.6);
    const ProcessUsage before = usageOf(run.pid());
    const auto start = std::chrono::steady_clock::now();
    run.pumpFor(5.0);
    const ProcessUsage after = usageOf(run.pid());
    const double seconds = secondsSince(start);
    const ThreadUsage used = usedSince(before, after);
    share = 100.0 * static_cast<double>(used.cpuNanoseconds) / 1e9 / seconds;
    wakeups = static_cast<double>(used.switches) / seconds;
    threads = static_cast<double>(after.size());
    run.signal(SIGTERM);
    run.waitForExit(5);
  }
  state.counters["cpu_percent_of_a_core"] = share;
  state.counters["wakeups_per_second"] = wakeups;
  state.counters["threads"] = threads;
}
BENCHMARK(BM_CpuAtAPromptAfterSound)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// From starting a program in a pseudo-terminal to its first question on
// the screen, in a terminal that answers at once: the game, and a minimal
// ncurses program that shows the same question. Medians of 30 starts each; the game's audio libraries mapped at
// its prompt (none: SDL is loaded only once sound is chosen).
double medianStart(const std::string& program, int& audioLibraries) {
  std::vector<double> times;
  for (int i = 0; i < 30; ++i) {
    PtyRunOptions o;
    o.directory = buildDirectory();
    o.program = program;
    const auto start = std::chrono::steady_clock::now();
    PtyRun run(o);
    // A terminal answers the device attributes query at once (the game
    // asks it with the kitty keyboard query, and waits for one of them).
    bool answered = false;
    run.onOutput([&](std::string_view) {
      if (!answered && run.output().find("\x1b[c") != std::string::npos) {
        answered = true;
        run.type("\x1b[?62;22c");
      }
    });
    if (!shows(run, kSoundQuestion)) return -1;
    times.push_back(secondsSince(start));
    audioLibraries = audioLibrariesMapped(run.pid());
    run.signal(SIGTERM);
    run.waitForExit(5);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void BM_StartToTheFirstPrompt(benchmark::State& state) {
  const std::string ncurses = (fs::read_symlink("/proc/self/exe").parent_path() / "ncurses_prompt").string();
  if (!fs::exists(ncurses)) {
    state.SkipWithError("no ncurses_prompt beside the benchmark");
    return;
  }
  double game = 0;
  double minimal = 0;
  int mapped = 0;
  int ignored = 0;
  for (auto _ : state) {
    game = medianStart("./torva", mapped);
    minimal = medianStart(ncurses, ignored);
  }
  if (game < 0 || minimal < 0) {
    state.SkipWithError("a program did not show its question");
    return;
  }
  state.counters["game_ms"] = game * 1e3;
  state.counters["ncurses_ms"] = minimal * 1e3;
  state.counters["ratio"] = game / minimal;
  state.counters["audio_libraries_mapped"] = mapped;
}
BENCHMARK(BM_StartToTheFirstPrompt)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The time from choosing sound to the device playing, through the test
// server: the first open loads SDL as well; later ones, as after a silence,
// only open the device.
void BM_OpenTheAudioDevice(benchmark::State& state) {
  SoundServer* server = serverOrSkip(state);
  if (server == nullptr) return;
  setenv("PULSE_SERVER", server->address().c_str(), 1);
  std::vector<double> opens;
  for (auto _ : state) {
    SdlSpeaker speaker;
    const auto start = std::chrono::steady_clock::now();
    speaker.openOutput();
    const SdlSpeaker::Output output = speaker.waitForOutput();
    opens.push_back(secondsSince(start) * 1e3);
    if (output != SdlSpeaker::Output::open) {
      state.SkipWithError("the device did not open");
      return;
    }
  }
  unsetenv("PULSE_SERVER");
  const double first = opens.front();
  opens.erase(opens.begin());
  std::sort(opens.begin(), opens.end());
  state.counters["first_open_ms"] = first;
  state.counters["open_again_ms_median"] = opens.empty() ? 0 : opens[opens.size() / 2];
}
BENCHMARK(BM_OpenTheAudioDevice)->Iterations(11)->Unit(benchmark::kMillisecond)->UseRealTime();

// A beep long after the last sound: the device has closed and opens again
// for it. What is cut of it, in milliseconds, from the recording (the
// beep's 231 steps less what was heard), and how much later than its own
// timeline the device placed it; and how long closing the device after the
// silence takes, and what of that the program's thread waits.
void BM_BeepCutAfterALongSilence(benchmark::State& state) {
  SoundServer* server = serverOrSkip(state);
  if (server == nullptr) return;
  setenv("PULSE_SERVER", server->address().c_str(), 1);
  std::vector<double> heardCut;
  std::vector<double> countedLate;
  std::vector<double> closes;
  std::vector<double> waited;
  SpeakerMachine<MonotonicClock> m;
  m.console.speaker.prepareOutput();
  m.console.speaker.playTone(250, 1.0f);
  m.idle(2.5);
  const double whole = static_cast<double>(sampleOfStep(232, 48000) - sampleOfStep(1, 48000));
  for (auto _ : state) {
    if (m.speaker.waitForOutput() != SdlSpeaker::Output::closed) {
      state.SkipWithError("the device did not close after the silence");
      return;
    }
    const std::size_t mark = server->recorded();
    m.console.speaker.playTone(250, 7.0f);
    m.idle(0.8);
    const auto beep = soundStretches(server->recording(mark, 0.2));
    if (beep.size() != 1) {
      state.SkipWithError("the beep was not heard as one stretch");
      return;
    }
    heardCut.push_back((whole - static_cast<double>(beep[0].last - beep[0].first)) / 48.0);
    countedLate.push_back(static_cast<double>(m.speaker.samplesLateAtLastStart()) / 48.0);
    // The close two seconds after the beep: what of it the program's
    // thread waits for (while the game waits for a key), and how long it
    // takes on the device thread.
    const PitTime due = m.speaker.closeDeadline();
    while (m.clock.now() < due) m.clock.waitUntil(due);
    const auto closing = std::chrono::steady_clock::now();
    m.speaker.closeWhenIdle();
    waited.push_back(secondsSince(closing) * 1e3);
    m.speaker.waitForOutput();
    closes.push_back(secondsSince(closing) * 1e3);
  }
  unsetenv("PULSE_SERVER");
  std::sort(heardCut.begin(), heardCut.end());
  state.counters["cut_heard_ms_median"] = heardCut[heardCut.size() / 2];
  state.counters["cut_heard_ms_max"] = heardCut.back();
  state.counters["late_counted_ms_max"] = *std::max_element(countedLate.begin(), countedLate.end());
  std::sort(closes.begin(), closes.end());
  state.counters["close_ms_median"] = closes[closes.size() / 2];
  state.counters["close_waited_ms_max"] = *std::max_element(waited.begin(), waited.end());
}
BENCHMARK(BM_BeepCutAfterALongSilence)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rendering cost: samples per second of CPU.
void BM_SynthRender(benchmark::State& state) {
  SquareWaveSynth synth(48000);
  synth.schedule(0, static_cast<std::uint16_t>(state.range(0)));
  std::vector<float> buffer(512);
  for (auto _ : state) {
    synth.render(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
}
BENCHMARK(BM_SynthRender)->Arg(250)->Arg(1760)->Arg(7902)->Arg(32767);

}  // namespace
}  // namespace torva

BENCHMARK_MAIN();
