// Redirected lines through the built game on a pseudo-terminal: standard
// input a file (or a pipe) of refused guesses, one line each, the screen on
// the terminal. Beside it a `sh` read loop that writes the same lines to
// the same kind of terminal. Measured: the time and the CPU of each, and
// the system calls of a line (by strace, the difference between a long
// and a short run, so that the start and the end drop out).
//
// The game measured is the one in TORVA_BUILD_DIR (by default the build
// directory these benchmarks belong to), so that another build can be
// measured the same way.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/PtyRun.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

constexpr int kLines = 100000;
constexpr int kShortRun = 1000;
constexpr int kLongRun = 11000;

std::string buildDirectory() {
  if (const char* dir = std::getenv("TORVA_BUILD_DIR"); dir != nullptr && *dir != '\0') {
    return fs::absolute(dir).string();
  }
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

// A directory of its own for the input files and the scripts.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "torva-lines-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool ok() const { return !path_.empty(); }
  std::string file(const std::string& name, const std::string& contents, bool executable = false) const {
    const std::string path = (path_ / name).string();
    std::ofstream(path, std::ios::binary) << contents;
    if (executable) ::chmod(path.c_str(), 0755);
    return path;
  }

 private:
  fs::path path_;
};

// The game's input: no sound, `lines` guesses out of range (each refused
// with "ERROR!!" and not counted, so the game goes on without a pause),
// then -1 for the results and the space bar for the end.
std::string gameInput(int lines) {
  std::string input = "n\n";
  for (int i = 0; i < lines; ++i) input += "150\n";
  return input + "-1\n ";
}

std::string shellLoop() { return "#!/bin/sh\nwhile IFS= read -r line; do printf '%s\\n' \"$line\"; done\n"; }

struct Outcome {
  bool ended = false;
  int status = -1;
  double seconds = 0;
  double cpuSeconds = 0;  // of the program and what it started
  std::size_t bytes = 0;  // on the terminal
};

double childCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `program` in a terminal of 80x25 with standard input from `input`
// (a file), or written into a pipe as fast as it is taken.
Outcome runOnTerminal(const std::string& program, const std::string& input, bool pipe) {
  Outcome outcome;
  const double cpuBefore = childCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  {
    PtyRunOptions o;
    o.directory = buildDirectory();
    o.program = program;
    o.input = pipe ? PtyRunOptions::Input::pipe : PtyRunOptions::Input::file;
    if (!pipe) o.inputFile = input;
    PtyRun run(o);
    // The pipe is written on a thread of its own, so that the terminal is
    // read meanwhile.
    std::thread writer;
    if (pipe) {
      std::ifstream in(input, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      writer = std::thread([&run, text = bytes.str()] {
        run.writeInput(text);
        run.closeInput();
      });
    }
    const std::optional<PtyExit> end = run.waitForExit(600);
    if (writer.joinable()) writer.join();
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.bytes = run.output().size();
    if (end) {
      outcome.ended = true;
      outcome.status = end->exited ? end->code : 128 + end->signal;
    }
  }
  // The run has been waited for: its CPU time is among the children's now.
  outcome.cpuSeconds = childCpuSeconds() - cpuBefore;
  return outcome;
}

// 100,000 lines through the game, and through the sh loop, on the same
// kind of terminal.
void BM_RedirectedLines(benchmark::State& state, bool pipe) {
  Scratch scratch;
  if (!scratch.ok()) {
    state.SkipWithError("no scratch directory");
    return;
  }
  const std::string input = scratch.file("lines.txt", gameInput(kLines));
  const std::string loop = scratch.file("loop.sh", shellLoop(), true);
  Outcome game;
  Outcome shell;
  for (auto _ : state) {
    game = runOnTerminal("./torva", input, pipe);
    shell = runOnTerminal(loop, input, pipe);
  }
  if (!game.ended || game.status != 0 || !shell.ended) {
    state.SkipWithError("a run did not end as it should");
    return;
  }
  state.counters["game_s"] = game.seconds;
  state.counters["game_cpu_s"] = game.cpuSeconds;
  state.counters["game_terminal_bytes"] = static_cast<double>(game.bytes);
  state.counters["sh_s"] = shell.seconds;
  state.counters["sh_cpu_s"] = shell.cpuSeconds;
  state.counters["ratio"] = game.seconds / shell.seconds;
  state.counters["cpu_ratio"] = game.cpuSeconds / shell.cpuSeconds;
}
BENCHMARK_CAPTURE(BM_RedirectedLines, from_a_file, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RedirectedLines, from_a_pipe, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The system calls of a run, as strace counts them.
std::optional<long> systemCalls(const Scratch& scratch, const std::string& program, int lines) {
  const std::string counts = scratch.file("counts-" + std::to_string(lines) + ".txt", "");
  const std::string traced = scratch.file(
      "traced.sh", "#!/bin/sh\nexec strace -f -qq -c -o " + counts + " " + program + "\n", true);
  const std::string input = scratch.file("lines-" + std::to_string(lines) + ".txt", gameInput(lines));
  const Outcome outcome = runOnTerminal(traced, input, false);
  if (!outcome.ended) return std::nullopt;
  // Its "total" line: % time, seconds, usecs/call, calls, errors, "total".
  std::ifstream in(counts);
  for (std::string line; std::getline(in, line);) {
    if (line.find("total") == std::string::npos) continue;
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() < 5) return std::nullopt;
    return std::stol(words[3]);
  }
  return std::nullopt;
}

// The system calls of one redirected line: of the game, and of the sh loop
// (its read builtin reads a byte at a time).
void BM_SystemCallsPerRedirectedLine(benchmark::State& state) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    state.SkipWithError("no strace");
    return;
  }
  Scratch scratch;
  const std::string loop = scratch.file("loop.sh", shellLoop(), true);
  const std::string game = buildDirectory() + "/torva";
  double gamePerLine = 0;
  double shellPerLine = 0;
  long gameCalls = 0;
  for (auto _ : state) {
    const auto gameShort = systemCalls(scratch, game, kShortRun);
    const auto gameLong = systemCalls(scratch, game, kLongRun);
    const auto shellShort = systemCalls(scratch, loop, kShortRun);
    const auto shellLong = systemCalls(scratch, loop, kLongRun);
    if (!gameShort || !gameLong || !shellShort || !shellLong) {
      state.SkipWithError("strace gave no count");
      return;
    }
    gamePerLine = static_cast<double>(*gameLong - *gameShort) / (kLongRun - kShortRun);
    gameCalls = *gameLong;
    shellPerLine = static_cast<double>(*shellLong - *shellShort) / (kLongRun - kShortRun);
  }
  state.counters["game_calls_per_line"] = gamePerLine;
  state.counters["game_calls_long_run"] = static_cast<double>(gameCalls);
  state.counters["sh_calls_per_line"] = shellPerLine;
}
BENCHMARK(BM_SystemCallsPerRedirectedLine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace torva

BENCHMARK_MAIN();
