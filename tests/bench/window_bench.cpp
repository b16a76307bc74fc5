// The window, measured on a private Xvfb at 1600x1000 (the window 1440x800,
// the picture at twice its size), over the game's own playfield picture:
//
// - from a key event sent through the X server to the presented frame that
//   shows its echo, in process: the wall time (the X server's work
//   included; Xvfb has no display refresh to wait for) and the program's
//   own CPU time for it;
// - the built game (torva --window) waiting at its first prompt with the
//   cursor mark blinking: its CPU time as a share of one core, and its
//   wake-ups a second;
// - the built game's start: from the start of the process to the first
//   frame that shows the sound question on the X server.
//
// The game measured is the one in TORVA_BUILD_DIR (by default the build
// directory these benchmarks belong to).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/Console.h"
#include "platform/posix/PosixMachine.h"
#include "platform/window/WindowFrontEnd.h"
#include "support/ScopedEnv.h"
#include "support/XvfbServer.h"

// Last: Xlib's macros.
#include "support/XClient.h"

namespace torva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path buildDirectory() {
  if (const char* dir = std::getenv("TORVA_BUILD_DIR"); dir != nullptr && *dir != '\0') return dir;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool running(const XvfbServer& server, benchmark::State& state) {
  if (!server.running()) state.SkipWithError(server.problem().c_str());
  return server.running();
}

// The environment of the X server's clients: its display, no Wayland, no
// session bus.
struct ClientEnvironment {
  explicit ClientEnvironment(const XvfbServer& server)
      : display("DISPLAY", server.display()),
        wayland("WAYLAND_DISPLAY", std::nullopt),
        bus("DBUS_SESSION_BUS_ADDRESS", "disabled:"),
        locale("LANG", "C.UTF-8") {}
  ScopedEnv display;
  ScopedEnv wayland;
  ScopedEnv bus;
  ScopedEnv locale;
};

// The game's guess prompt in the window, in this process: the playfield
// loaded, the cursor mark at the guess's place; each key sent through the
// X server is taken and echoed as the line editor does.
void BM_KeyEventToPresentedEcho(benchmark::State& state) {
  XvfbServer server(1600, 1000);
  if (!running(server, state)) return;
  const ClientEnvironment environment(server);
  const fs::path before = fs::current_path();
  fs::current_path(buildDirectory());  // where SCREEN.DSC is
  {
    PosixMachine machine(std::make_unique<WindowFrontEnd>());
    machine.init();
    Console console(machine.platform());
    console.screen.clearScreen();
    console.images.loadScreenImage("SCREEN.DSC");
    console.screen.setColor(15);
    console.screen.moveCursor(9, 37);
    console.screen.setCursorShape(CursorShape::underline);

    Display* x = XOpenDisplay(server.display().c_str());
    const Window window = xclient::windowOfProcess(x, ::getpid());
    XSetInputFocus(x, window, RevertToParent, CurrentTime);
    XSync(x, False);
    KeyInputDevice& keys = machine.platform().keys;
    ClockDevice& clock = machine.platform().clock;
    // What the window's opening sent is taken in first.
    clock.waitUntil(clock.now() + kPitClockHz / 5);
    while (keys.takeKey()) {
    }

    double cpu = 0;
    int typed = 0;
    for (auto _ : state) {
      const Clock::time_point sent = Clock::now();
      const double cpuBefore = threadCpuSeconds();
      xclient::sendKey(x, window, XK_1 + static_cast<KeySym>(typed % 9));
      std::optional<KeyPress> key;
      while (!(key = keys.takeKey())) clock.waitUntil(kForever);
      console.screen.putChar(key->code);  // shown when it returns
      cpu += threadCpuSeconds() - cpuBefore;
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - sent).count());
      // Three digits, as in the guess's cells, then back to the first.
      if (++typed % 3 == 0) console.screen.moveCursor(9, 37);
    }
    state.counters["program_cpu_ms"] =
        benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
    XCloseDisplay(x);
    machine.shutdown();
  }
  fs::current_path(before);
}
BENCHMARK(BM_KeyEventToPresentedEcho)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

// The built game in its window, standard input and output on /dev/null as
// a launcher starts it.
pid_t startGame() {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The in-process benchmark's machine left the ending signals ignored, as
  // the program's end does; the game must find them as a shell gives them.
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  if (::chdir(buildDirectory().c_str()) != 0) ::_exit(126);
  ::execl("./torva", "torva", "--window", static_cast<char*>(nullptr));
  ::_exit(127);
}

void stopGame(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Whether the cell of row 4, column 1 (the sound question's "D") has ink on
// the window, at twice the picture's size.
bool questionShows(Display* x, Window window) {
  XImage* cell = XGetImage(x, window, 0, 3 * 32, 18, 32, AllPlanes, ZPixmap);
  if (cell == nullptr) return false;
  bool ink = false;
  for (int y = 0; y < 32 && !ink; ++y) {
    for (int px = 0; px < 18 && !ink; ++px) ink = (XGetPixel(cell, px, y) & 0xFFFFFF) != 0;
  }
  XDestroyImage(cell);
  return ink;
}

// Waits until the game's window shows the sound question; its window, or 0.
Window waitForQuestion(Display* x, pid_t pid, double seconds) {
  const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
  // Errors while the window comes up (it may not be mapped yet) are not
  // the end of the benchmark.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  while (Clock::now() < until) {
    if (const Window window = xclient::windowOfProcess(x, pid); window != 0 && questionShows(x, window)) return window;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return 0;
}

std::int64_t cpuNanoseconds(pid_t pid) {
  std::int64_t ns = 0;
  std::ifstream("/proc/" + std::to_string(pid) + "/schedstat") >> ns;
  return ns;
}

std::int64_t switches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::int64_t total = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.find("ctxt_switches:") != std::string::npos) total += std::stoll(line.substr(line.find(':') + 1));
  }
  return total;
}

// The game at "Do You Want Sound?(Y/n)", its cursor mark blinking (8.75
// changes a second), for 5 s from a second after the question showed.
void BM_IdleAtThePromptWithTheBlink(benchmark::State& state) {
  XvfbServer server(1600, 1000);
  if (!running(server, state)) return;
  const ClientEnvironment environment(server);
  Display* x = XOpenDisplay(server.display().c_str());
  constexpr double kSeconds = 5;
  for (auto _ : state) {
    const pid_t game = startGame();
    if (waitForQuestion(x, game, 20) == 0) {
      stopGame(game);
      state.SkipWithError("the game's window did not show the sound question");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::int64_t cpuBefore = cpuNanoseconds(game);
    const std::int64_t switchesBefore = switches(game);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const double cpu = static_cast<double>(cpuNanoseconds(game) - cpuBefore) / 1e9;
    const double wakeUps = static_cast<double>(switches(game) - switchesBefore);
    stopGame(game);
    state.SetIterationTime(kSeconds);
    state.counters["cpu_percent_of_a_core"] = cpu / kSeconds * 100;
    state.counters["wake_ups_per_second"] = wakeUps / kSeconds;
  }
  XCloseDisplay(x);
}
BENCHMARK(BM_IdleAtThePromptWithTheBlink)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// From the fork of the game to the first frame on the X server that shows
// the sound question (an empty window before it counts for nothing).
void BM_StartToTheFirstFrame(benchmark::State& state) {
  XvfbServer server(1600, 1000);
  if (!running(server, state)) return;
  const ClientEnvironment environment(server);
  Display* x = XOpenDisplay(server.display().c_str());
  for (auto _ : state) {
    const Clock::time_point started = Clock::now();
    const pid_t game = startGame();
    const Window window = waitForQuestion(x, game, 20);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    stopGame(game);
    if (window == 0) {
      state.SkipWithError("the game's window did not show the sound question");
      break;
    }
    state.SetIterationTime(seconds);
  }
  XCloseDisplay(x);
}
BENCHMARK(BM_StartToTheFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace torva

BENCHMARK_MAIN();
