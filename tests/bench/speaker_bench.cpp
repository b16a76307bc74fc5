// The real speaker, measured: the way it plays now (libpulse, the whole
// known timeline written ahead) beside the way it played before (SDL's
// PulseAudio driver, a callback every 21 ms; what the game still does when
// SDL_AUDIODRIVER is set), through private servers: PulseAudio and
// PipeWire with its PulseAudio server, each with its null sink alone or
// with a 10 ms recorder on it (as a desktop has whenever another
// low-latency client plays).
//
// The built game in a pseudo-terminal: the CPU it and the server use while
// the title tune plays (the real flow, the foreground mode's wait), and at
// a prompt once the sound is over, with its wake-ups; from "y" to the
// title tune's first note, and from the break key to silence, on the
// recording's own clock; the time from its start to the first prompt beside
// a minimal ncurses program's. In-process: the time each device takes to
// open, how late a beep after a long silence is heard, and the cost of
// rendering the square wave.
//
// The game measured is the one in TORVA_BUILD_DIR (by default the build
// directory these benchmarks belong to), so that another build can be
// measured the same way.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/PulseSpeaker.h"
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
constexpr char kBreak[] = "*Break*";
constexpr double kRate = 48000.0;

std::string buildDirectory() {
  if (const char* dir = std::getenv("TORVA_BUILD_DIR")) return dir;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// --- the set-ups --------------------------------------------------------------------

enum class Way { sdl, pulse };
enum class Sink { alone, recorded };

const char* wayName(Way way) { return way == Way::sdl ? "sdl" : "libpulse"; }

// One private server per kind and sink, started on first use; the
// recorded ones at 10 ms, the kinds' own cycle lengths.
SoundServer& serverFor(SoundServerKind kind, Sink sink) {
  static std::map<std::pair<SoundServerKind, Sink>, std::unique_ptr<SoundServer>> servers;
  auto& server = servers[{kind, sink}];
  if (!server) {
    SoundServerOptions options;
    options.kind = kind;
    options.record = sink == Sink::recorded;
    server = std::make_unique<SoundServer>(options);
  }
  return *server;
}

// For the moments of sound: a recorder at 2 ms, which also keeps the
// sink's own latency that short, so that the recording's clock is close to
// what the sink plays.
SoundServer& timingServer(SoundServerKind kind) {
  static std::map<SoundServerKind, std::unique_ptr<SoundServer>> servers;
  auto& server = servers[kind];
  if (!server) {
    SoundServerOptions options;
    options.kind = kind;
    options.recorderMilliseconds = 2;
    server = std::make_unique<SoundServer>(options);
  }
  return *server;
}

SoundServer* runningOrSkip(SoundServer& server, benchmark::State& state) {
  if (!server.running()) {
    state.SkipWithError(server.problem().c_str());
    return nullptr;
  }
  return &server;
}

// The game, playing through `server` the way `way`.
PtyRunOptions gameOptions(const SoundServer& server, Way way) {
  PtyRunOptions o;
  o.directory = buildDirectory();
  o.environment = {"PULSE_SERVER=" + server.address()};
  if (way == Way::sdl) o.environment.push_back("SDL_AUDIODRIVER=pulseaudio");
  return o;
}

void label(benchmark::State& state, Way way, SoundServerKind kind, Sink sink) {
  state.SetLabel(std::string(wayName(way)) + ", " + (kind == SoundServerKind::pulseAudio ? "PulseAudio" : "PipeWire") +
                 (sink == Sink::alone ? ", null sink alone" : ", with a 10 ms recorder"));
}

// --- what processes use ------------------------------------------------------------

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
    ThreadUsage& thread = usage[std::to_string(pid) + "/" + entry->d_name];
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

ProcessUsage usageOf(const std::vector<pid_t>& pids) {
  ProcessUsage usage;
  for (const pid_t pid : pids) usage.merge(usageOf(pid));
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

double percentOfACore(const ThreadUsage& used, double seconds) {
  return 100.0 * static_cast<double>(used.cpuNanoseconds) / 1e9 / seconds;
}

bool shows(PtyRun& run, const char* text, double seconds = 10) {
  return run.pumpUntil([&] { return run.output().find(text) != std::string::npos; }, seconds);
}

// --- the recording's clock --------------------------------------------------------

// Watches how many samples the server's recorder has taken, every half
// millisecond, so that a sample of the recording can be given the moment it
// was made: each count is reached no earlier than that sample's moment, so
// the lowest (moment - count / rate) over the watch is the clock's offset.
class RecordingClock {
 public:
  explicit RecordingClock(const SoundServer& server) : server_(server) {
    watcher_ = std::thread([this] {
      while (!stop_.load()) {
        const std::size_t count = server_.recorded();
        const double now = secondsSince(epoch_);
        const double offset = now - static_cast<double>(count) / kRate;
        {
          const std::lock_guard<std::mutex> lock(lock_);
          if (count > 0 && offset < offset_) offset_ = offset;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  ~RecordingClock() {
    stop_.store(true);
    watcher_.join();
  }
  RecordingClock(const RecordingClock&) = delete;
  RecordingClock& operator=(const RecordingClock&) = delete;

  // Seconds on this clock, now.
  double now() const { return secondsSince(epoch_); }
  // The moment the recording's sample `index` was made.
  double momentOf(std::size_t index) {
    const std::lock_guard<std::mutex> lock(lock_);
    return offset_ + static_cast<double>(index) / kRate;
  }

 private:
  const SoundServer& server_;
  const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
  std::mutex lock_;
  double offset_ = 1e18;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

std::int64_t firstLoud(const std::vector<float>& y, std::size_t from = 0) {
  for (std::size_t i = from; i < y.size(); ++i) {
    if (std::abs(y[i]) >= 0.3f * 0.25f) return static_cast<std::int64_t>(i);
  }
  return -1;
}

std::int64_t lastLoud(const std::vector<float>& y) {
  for (std::size_t i = y.size(); i > 0; --i) {
    if (std::abs(y[i - 1]) >= 0.3f * 0.25f) return static_cast<std::int64_t>(i - 1);
  }
  return -1;
}

// --- the built game ---------------------------------------------------------------

// The game's CPU time while the title tune plays, as a share of one core,
// and the server's meanwhile: from 0.3 s after "y" (the tune under way)
// until the playfield appears, which is when the foreground mode's wait
// returns (2.5 s into the tune) and the count loop is done.
void BM_CpuWhileTheTitleTunePlays(benchmark::State& state) {
  const auto way = static_cast<Way>(state.range(0));
  const auto kind = static_cast<SoundServerKind>(state.range(1));
  const auto sink = static_cast<Sink>(state.range(2));
  label(state, way, kind, sink);
  SoundServer* server = runningOrSkip(serverFor(kind, sink), state);
  if (server == nullptr) return;
  std::vector<double> game;
  std::vector<double> serverShare;
  std::vector<double> wakeups;
  for (auto _ : state) {
    PtyRun run(gameOptions(*server, way));
    if (!shows(run, kSoundQuestion)) {
      state.SkipWithError("no sound question");
      return;
    }
    run.type("y\r");
    run.pumpFor(0.3);
    const ProcessUsage before = usageOf(run.pid());
    const ProcessUsage serverBefore = usageOf(server->serverProcesses());
    const auto start = std::chrono::steady_clock::now();
    if (!shows(run, kPlayfield)) {
      state.SkipWithError("no playfield");
      return;
    }
    const double seconds = secondsSince(start);
    const ThreadUsage used = usedSince(before, usageOf(run.pid()));
    game.push_back(percentOfACore(used, seconds));
    wakeups.push_back(static_cast<double>(used.switches) / seconds);
    serverShare.push_back(percentOfACore(usedSince(serverBefore, usageOf(server->serverProcesses())), seconds));
    run.signal(SIGTERM);
    run.waitForExit(5);
  }
  state.counters["game_cpu_percent_median"] = median(game);
  state.counters["game_cpu_percent_max"] = *std::max_element(game.begin(), game.end());
  state.counters["game_wakeups_per_second"] = median(wakeups);
  state.counters["server_cpu_percent_median"] = median(serverShare);
}
BENCHMARK(BM_CpuWhileTheTitleTunePlays)
    ->ArgNames({"way", "server", "sink"})
    ->ArgsProduct({{static_cast<int>(Way::sdl), static_cast<int>(Way::pulse)},
                   {static_cast<int>(SoundServerKind::pulseAudio), static_cast<int>(SoundServerKind::pipeWire)},
                   {static_cast<int>(Sink::alone), static_cast<int>(Sink::recorded)}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The baseline of the server's share above: the same server while a minimal
// client plays 2.5 s of silence through a buffer as large as the game's
// (pacat with a 2 s latency, its own requests each half second). What a
// server costs while any stream plays, whoever writes it.
void BM_ServerCpuWhileAMinimalClientPlays(benchmark::State& state) {
  const auto kind = static_cast<SoundServerKind>(state.range(0));
  const auto sink = static_cast<Sink>(state.range(1));
  state.SetLabel(std::string("pacat, ") + (kind == SoundServerKind::pulseAudio ? "PulseAudio" : "PipeWire") +
                 (sink == Sink::alone ? ", null sink alone" : ", with a 10 ms recorder"));
  SoundServer* server = runningOrSkip(serverFor(kind, sink), state);
  if (server == nullptr) return;
  std::vector<double> serverShare;
  for (auto _ : state) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("PULSE_SERVER", server->address().c_str(), 1);
      const int zero = ::open("/dev/zero", O_RDONLY);
      if (zero < 0 || ::dup2(zero, STDIN_FILENO) < 0) ::_exit(127);
      ::execlp("pacat", "pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
               "--latency-msec=2000", "--process-time-msec=500", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (child < 0) {
      state.SkipWithError("no pacat");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ProcessUsage serverBefore = usageOf(server->serverProcesses());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const double seconds = secondsSince(start);
    serverShare.push_back(percentOfACore(usedSince(serverBefore, usageOf(server->serverProcesses())), seconds));
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      state.SkipWithError("pacat did not start");
      return;
    }
  }
  state.counters["server_cpu_percent_median"] = median(serverShare);
}
BENCHMARK(BM_ServerCpuWhileAMinimalClientPlays)
    ->ArgNames({"server", "sink"})
    ->ArgsProduct({{static_cast<int>(SoundServerKind::pulseAudio), static_cast<int>(SoundServerKind::pipeWire)},
                   {static_cast<int>(Sink::alone), static_cast<int>(Sink::recorded)}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The game's CPU time and wake-ups at the guess prompt once the title
// tune's sound is three seconds over (the device closed, or the stream
// corked, two seconds after it), over five seconds; and its threads then.
void BM_CpuAtAPromptAfterSound(benchmark::State& state) {
  const auto way = static_cast<Way>(state.range(0));
  const auto kind = static_cast<SoundServerKind>(state.range(1));
  label(state, way, kind, Sink::recorded);
  SoundServer* server = runningOrSkip(serverFor(kind, Sink::recorded), state);
  if (server == nullptr) return;
  double share = 0;
  double wakeups = 0;
  double threads = 0;
  for (auto _ : state) {
    PtyRun run(gameOptions(*server, way));
    if (!shows(run, kSoundQuestion)) {
      state.SkipWithError("no sound question");
      return;
    }
    run.type("y\r");
    if (!shows(run, kPlayfield)) {
      state.SkipWithError("no playfield");
      return;
    }
    // The tune's last 0.58 s, then the two seconds of silence.
    run.pumpFor(3.6);
    const ProcessUsage before = usageOf(run.pid());
    const auto start = std::chrono::steady_clock::now();
    run.pumpFor(5.0);
    const ProcessUsage after = usageOf(run.pid());
    const double seconds = secondsSince(start);
    const ThreadUsage used = usedSince(before, after);
    share = percentOfACore(used, seconds);
    wakeups = static_cast<double>(used.switches) / seconds;
    threads = static_cast<double>(after.size());
    run.signal(SIGTERM);
    run.waitForExit(5);
  }
  state.counters["cpu_percent_of_a_core"] = share;
  state.counters["wakeups_per_second"] = wakeups;
  state.counters["threads"] = threads;
}
BENCHMARK(BM_CpuAtAPromptAfterSound)
    ->ArgNames({"way", "server"})
    ->ArgsProduct({{static_cast<int>(Way::sdl), static_cast<int>(Way::pulse)},
                   {static_cast<int>(SoundServerKind::pulseAudio), static_cast<int>(SoundServerKind::pipeWire)}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From "y" typed to the title tune's first note on the recording's clock;
// and from the break (Ctrl+Break, as kill -INT gives it, in the title
// tune's wait 1.2 s into it) to the last sound. Medians of the rounds; through a 2 ms recorder.
void BM_SoundFollowsTheKeys(benchmark::State& state) {
  const auto way = static_cast<Way>(state.range(0));
  const auto kind = static_cast<SoundServerKind>(state.range(1));
  label(state, way, kind, Sink::recorded);
  SoundServer* server = runningOrSkip(timingServer(kind), state);
  if (server == nullptr) return;
  RecordingClock clock(*server);
  std::vector<double> toFirstNote;
  std::vector<double> toSilence;
  for (auto _ : state) {
    PtyRun run(gameOptions(*server, way));
    if (!shows(run, kSoundQuestion)) {
      state.SkipWithError("no sound question");
      return;
    }
    run.pumpFor(0.3);
    const std::size_t mark = server->recorded();
    const double typed = clock.now();
    run.type("y\r");
    run.pumpFor(1.2);
    const double broken = clock.now();
    run.signal(SIGINT);
    if (!shows(run, kBreak)) {
      state.SkipWithError("no break");
      return;
    }
    // The key prompt after the break: any key.
    run.pumpFor(0.3);
    run.type(" ");
    run.waitForExit(5);
    const std::vector<float> y = server->recording(mark, 0.3);
    const std::int64_t first = firstLoud(y);
    const std::int64_t last = lastLoud(y);
    if (first < 0) {
      state.SkipWithError("nothing was heard");
      return;
    }
    toFirstNote.push_back((clock.momentOf(mark + static_cast<std::size_t>(first)) - typed) * 1e3);
    toSilence.push_back((clock.momentOf(mark + static_cast<std::size_t>(last)) - broken) * 1e3);
  }
  state.counters["y_to_first_note_ms_median"] = median(toFirstNote);
  state.counters["y_to_first_note_ms_max"] = *std::max_element(toFirstNote.begin(), toFirstNote.end());
  state.counters["break_to_silence_ms_median"] = median(toSilence);
  state.counters["break_to_silence_ms_max"] = *std::max_element(toSilence.begin(), toSilence.end());
}
BENCHMARK(BM_SoundFollowsTheKeys)
    ->ArgNames({"way", "server"})
    ->ArgsProduct({{static_cast<int>(Way::sdl), static_cast<int>(Way::pulse)},
                   {static_cast<int>(SoundServerKind::pulseAudio), static_cast<int>(SoundServerKind::pipeWire)}})
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From starting a program in a pseudo-terminal to its first question on
// the screen, in a terminal that answers the device attributes query at
// once (`answers`) or never: the game, and a minimal ncurses program that
// shows the same question. Medians of 30 starts each; the game's audio
// libraries mapped at its prompt (none: they are loaded only once sound is
// chosen).
double medianStart(const std::string& program, bool answers, int& audioLibraries) {
  std::vector<double> times;
  for (int i = 0; i < 30; ++i) {
    PtyRunOptions o;
    o.directory = buildDirectory();
    o.program = program;
    const auto start = std::chrono::steady_clock::now();
    PtyRun run(o);
    // The game asks the device attributes after its other queries, and
    // takes the answer whenever it comes.
    bool answered = false;
    run.onOutput([&](std::string_view) {
      if (answers && !answered && run.output().find("\x1b[c") != std::string::npos) {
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
  return median(times);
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
  const bool answers = state.range(0) != 0;
  state.SetLabel(answers ? "terminal answers" : "terminal never answers");
  for (auto _ : state) {
    game = medianStart("./torva", answers, mapped);
    minimal = medianStart(ncurses, answers, ignored);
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
BENCHMARK(BM_StartToTheFirstPrompt)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- in process -------------------------------------------------------------------

// The time from choosing sound to the output playing, through the test
// server: SDL's device (the first open loads SDL as well; later ones, as
// after a silence, only open the device), and libpulse's stream (loading
// the library, connecting, making the stream), each round a new speaker.
void BM_OpenTheOutput(benchmark::State& state) {
  const auto way = static_cast<Way>(state.range(0));
  state.SetLabel(wayName(way));
  SoundServer* server = runningOrSkip(serverFor(SoundServerKind::pulseAudio, Sink::recorded), state);
  if (server == nullptr) return;
  setenv("PULSE_SERVER", server->address().c_str(), 1);
  std::vector<double> opens;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bool ready = false;
    if (way == Way::sdl) {
      SdlSpeaker speaker(SdlSpeaker::Faults{}, "pulseaudio");
      speaker.openOutput();
      ready = speaker.waitForOutput() == SdlSpeaker::Output::open;
      opens.push_back(secondsSince(start) * 1e3);
    } else {
      PulseSpeaker speaker;
      speaker.openOutput();
      ready = speaker.waitForOutput(3000) == PulseSpeaker::Output::ready;
      opens.push_back(secondsSince(start) * 1e3);
    }
    if (!ready) {
      state.SkipWithError("the output did not open");
      return;
    }
  }
  unsetenv("PULSE_SERVER");
  const double first = opens.front();
  opens.erase(opens.begin());
  state.counters["first_open_ms"] = first;
  state.counters["open_again_ms_median"] = median(opens);
}
BENCHMARK(BM_OpenTheOutput)
    ->ArgNames({"way"})
    ->Arg(static_cast<int>(Way::sdl))
    ->Arg(static_cast<int>(Way::pulse))
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A beep long after the last sound: SDL's device has closed and opens again
// for it, libpulse's stream has been corked and plays again. How much later
// than its own timeline the device placed it, in milliseconds (the beep is
// heard whole either way); and for SDL, how long the close after the
// silence takes, and what of that the program's thread waits.
template <typename SpeakerType>
void beepAfterALongSilence(benchmark::State& state, SpeakerMachine<MonotonicClock, SpeakerType>& m) {
  std::vector<double> late;
  std::vector<double> closes;
  std::vector<double> waited;
  m.console.speaker.prepareOutput();
  m.console.speaker.playTone(250, 1.0f);
  m.idle(2.5);
  for (auto _ : state) {
    m.console.speaker.playTone(250, 7.0f);
    m.idle(0.8);
    late.push_back(static_cast<double>(m.speaker.samplesLateAtLastStart()) / 48.0);
    if constexpr (std::is_same_v<SpeakerType, SdlSpeaker>) {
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
    } else {
      m.idle(2.2);
      if (!m.speaker.corked()) {
        state.SkipWithError("the stream was not corked after the silence");
        return;
      }
    }
  }
  state.counters["late_ms_median"] = median(late);
  state.counters["late_ms_max"] = *std::max_element(late.begin(), late.end());
  if (!closes.empty()) {
    state.counters["close_ms_median"] = median(closes);
    state.counters["close_waited_ms_max"] = *std::max_element(waited.begin(), waited.end());
  }
}

void BM_BeepAfterALongSilence(benchmark::State& state) {
  const auto way = static_cast<Way>(state.range(0));
  state.SetLabel(wayName(way));
  SoundServer* server = runningOrSkip(serverFor(SoundServerKind::pulseAudio, Sink::recorded), state);
  if (server == nullptr) return;
  setenv("PULSE_SERVER", server->address().c_str(), 1);
  if (way == Way::sdl) {
    SpeakerMachine<MonotonicClock, SdlSpeaker> m(SdlSpeaker::Faults{}, "pulseaudio");
    beepAfterALongSilence(state, m);
  } else {
    SpeakerMachine<MonotonicClock, PulseSpeaker> m;
    beepAfterALongSilence(state, m);
  }
  unsetenv("PULSE_SERVER");
}
BENCHMARK(BM_BeepAfterALongSilence)
    ->ArgNames({"way"})
    ->Arg(static_cast<int>(Way::sdl))
    ->Arg(static_cast<int>(Way::pulse))
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
