// The window, measured on each desktop it draws on, side by side: X (a
// private Xvfb at 1600x1000; the window 1440x800, the picture at twice its
// size) and native Wayland (a private weston drawing into a window of such
// an Xvfb, the game with DISPLAY unset), over the game's own playfield
// picture:
//
// - from a key event sent through the display server to the presented
//   frame that shows its echo, in process: the wall time (the servers'
//   work included; neither has a display refresh to wait for) and the
//   program's own CPU time for it;
// - the built game (torva --window) waiting at its first prompt with the
//   cursor mark blinking: its CPU time as a share of one core, its
//   wake-ups a second, and what it holds meanwhile (resident memory,
//   threads, shared libraries mapped);
// - the built game's start: from the start of the process to the first
//   frame that shows the sound question on the display.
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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/Console.h"
#include "platform/posix/PosixMachine.h"
#include "platform/window/WindowFrontEnd.h"
#include "support/ScopedEnv.h"
#include "support/WestonServer.h"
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

// The desktops, as the benchmarks' argument.
enum Desktop : int { kX = 0, kWayland = 1 };
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;
constexpr auto kDesktopLimit = std::chrono::seconds(60);  // the machine may be busy

// Where the game's window shows on the screen and in which X window: on X
// the game's own window, from its top left; on Wayland weston's output
// (the X server's root window), where the window is found as the first
// run of pure black a picture wide and three text rows high (the blank
// text rows above the sound question; weston's desktop and the window's
// decorations have no pure black).
struct Shown {
  Window window = 0;
  int left = 0;
  int top = 0;
};

std::optional<Shown> waylandWindowArea(Display* x) {
  const Window root = DefaultRootWindow(x);
  XImage* image = XGetImage(x, root, 0, 0, kScreenWidth, kScreenHeight, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  constexpr int kBlankHeight = 3 * 2 * kCellHeight;
  const auto black = [&](int px, int y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::ptrdiff_t>(y) *
                                                                               image->bytes_per_line);
    return (row[px] & 0xFFFFFF) == 0;
  };
  const auto blankBelow = [&](int left, int top) {
    for (int y = top; y < top + kBlankHeight; ++y) {
      for (int px = left; px < left + kPictureWidth; ++px) {
        if (!black(px, y)) return false;
      }
    }
    return true;
  };
  std::optional<Shown> found;
  for (int y = 0; y + kBlankHeight < kScreenHeight && !found && image->bits_per_pixel == 32; ++y) {
    int run = 0;
    for (int px = 0; px < kScreenWidth; ++px) {
      run = black(px, y) ? run + 1 : 0;
      if (run == kPictureWidth && blankBelow(px - run + 1, y)) {
        found = Shown{root, px - run + 1, y};
        break;
      }
    }
  }
  XDestroyImage(image);
  return found;
}

// The display servers of one desktop: an Xvfb, and on Wayland a weston on
// it.
struct Desktops {
  // On Wayland the X server's screen has a strip below weston's output,
  // where the pointer can leave weston's window.
  static constexpr int kStrip = 40;

  explicit Desktops(Desktop desktop) : x(kScreenWidth, kScreenHeight + (desktop == kWayland ? kStrip : 0)) {
    if (desktop == kWayland && x.running()) {
      weston.emplace(x, kScreenWidth, kScreenHeight);
      if (weston->running()) awaitDesktop();
    }
  }
  // Until weston has drawn its desktop: before, its output is black, which
  // would pass for a window. And weston draws its pointer where it last saw
  // it (the X server's starts in the middle of the screen): the pointer
  // leaves its window and comes back at the top left, over the panel,
  // where no window lies.
  void awaitDesktop() const {
    Display* display = XOpenDisplay(x.display().c_str());
    if (display == nullptr) return;
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 0, kScreenHeight + kStrip - 1);
    XSync(display, False);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 1, 1);
    XSync(display, False);
    const Clock::time_point until = Clock::now() + kDesktopLimit;
    while (waylandWindowArea(display) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XCloseDisplay(display);
  }
  // Whether the servers run; else the benchmark is skipped with the reason.
  bool running(benchmark::State& state) const {
    const std::string& problem = !x.running() ? x.problem() : weston && !weston->running() ? weston->problem() : "";
    if (!problem.empty()) state.SkipWithError(problem.c_str());
    return problem.empty();
  }
  XvfbServer x;
  std::optional<WestonServer> weston;
};

// The environment of the game: on X the X server's display, no Wayland;
// on Wayland weston's socket and runtime directory, no X display. No
// session bus either way.
struct ClientEnvironment {
  explicit ClientEnvironment(const Desktops& desktops)
      : display("DISPLAY", desktops.weston ? std::nullopt : std::optional<std::string>(desktops.x.display())),
        wayland("WAYLAND_DISPLAY",
                desktops.weston ? std::optional<std::string>(WestonServer::kSocket) : std::nullopt),
        runtime("XDG_RUNTIME_DIR", runtimeDirectory(desktops)),
        bus("DBUS_SESSION_BUS_ADDRESS", "disabled:"),
        locale("LANG", "C.UTF-8") {}
  static std::optional<std::string> runtimeDirectory(const Desktops& desktops) {
    if (desktops.weston) return desktops.weston->runtime().string();
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) return dir;
    return std::nullopt;
  }
  ScopedEnv display;
  ScopedEnv wayland;
  ScopedEnv runtime;
  ScopedEnv bus;
  ScopedEnv locale;
};

// The game's guess prompt in the window, in this process: the playfield
// loaded, the cursor mark at the guess's place; each key sent through the
// display server is taken and echoed as the line editor does. On Wayland
// the key goes to weston's X window, from which weston passes it to the
// window that has the keyboard.
void BM_KeyEventToPresentedEcho(benchmark::State& state) {
  const auto desktop = static_cast<Desktop>(state.range(0));
  const Desktops desktops(desktop);
  if (!desktops.running(state)) return;
  const ClientEnvironment environment(desktops);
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

    Display* x = XOpenDisplay(desktops.x.display().c_str());
    Window window = 0;
    if (desktop == kX) {
      window = xclient::windowOfProcess(x, ::getpid());
      XSetInputFocus(x, window, RevertToParent, CurrentTime);
    } else {
      // weston's window, the root's only child.
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) && count > 0) window = children[0];
      if (children != nullptr) XFree(children);
    }
    XSync(x, False);
    KeyInputDevice& keys = machine.platform().keys;
    ClockDevice& clock = machine.platform().clock;
    // What the window's opening sent is taken in first.
    clock.waitUntil(clock.now() + kPitClockHz / 2);
    while (keys.takeKey()) {
    }

    double cpu = 0;
    int typed = 0;
    for (auto _ : state) {
      const Clock::time_point sent = Clock::now();
      const double cpuBefore = threadCpuSeconds();
      xclient::sendKey(x, window, XK_1 + static_cast<KeySym>(typed % 9));
      std::optional<KeyPress> key;
      const PitTime giveUp = clock.now() + 10 * kPitClockHz;
      while (!(key = keys.takeKey()) && clock.now() < giveUp) clock.waitUntil(giveUp);
      if (!key) {
        state.SkipWithError("a key sent through the display server never came");
        break;
      }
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
BENCHMARK(BM_KeyEventToPresentedEcho)
    ->ArgName("wayland")
    ->Arg(kX)
    ->Arg(kWayland)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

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

// Whether the cell of row 4, column 1 (the sound question's "D") has ink,
// at twice the picture's size from where the window shows.
bool questionShows(Display* x, const Shown& shown) {
  XImage* cell = XGetImage(x, shown.window, shown.left, shown.top + 3 * 32, 18, 32, AllPlanes, ZPixmap);
  if (cell == nullptr) return false;
  bool ink = false;
  for (int y = 0; y < 32 && !ink; ++y) {
    for (int px = 0; px < 18 && !ink; ++px) ink = (XGetPixel(cell, px, y) & 0xFFFFFF) != 0;
  }
  XDestroyImage(cell);
  return ink;
}

// Waits until the game's window shows the sound question; false when it
// does not within `seconds`.
bool waitForQuestion(Display* x, Desktop desktop, pid_t pid, double seconds) {
  const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
  // Errors while the window comes up (it may not be mapped yet) are not
  // the end of the benchmark.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  while (Clock::now() < until) {
    std::optional<Shown> shown;
    if (desktop == kX) {
      if (const Window window = xclient::windowOfProcess(x, pid)) shown = Shown{window, 0, 0};
    } else {
      shown = waylandWindowArea(x);
    }
    if (shown && questionShows(x, *shown)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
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

std::int64_t statusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
  }
  return 0;
}

// The shared libraries the process has mapped.
std::size_t librariesMapped(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> libraries;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) libraries.insert(line.substr(slash));
  }
  return libraries.size();
}

// The game at "Do You Want Sound?(Y/n)", its cursor mark blinking (8.75
// changes a second), for 5 s from a second after the question showed.
void BM_IdleAtThePromptWithTheBlink(benchmark::State& state) {
  const auto desktop = static_cast<Desktop>(state.range(0));
  const Desktops desktops(desktop);
  if (!desktops.running(state)) return;
  const ClientEnvironment environment(desktops);
  Display* x = XOpenDisplay(desktops.x.display().c_str());
  constexpr double kSeconds = 5;
  for (auto _ : state) {
    const pid_t game = startGame();
    if (!waitForQuestion(x, desktop, game, 20)) {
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
    state.counters["resident_mib"] = static_cast<double>(statusField(game, "VmRSS")) / 1024;
    state.counters["threads"] = static_cast<double>(statusField(game, "Threads"));
    state.counters["libraries"] = static_cast<double>(librariesMapped(game));
    stopGame(game);
    state.SetIterationTime(kSeconds);
    state.counters["cpu_percent_of_a_core"] = cpu / kSeconds * 100;
    state.counters["wake_ups_per_second"] = wakeUps / kSeconds;
  }
  XCloseDisplay(x);
}
BENCHMARK(BM_IdleAtThePromptWithTheBlink)
    ->ArgName("wayland")
    ->Arg(kX)
    ->Arg(kWayland)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// From the fork of the game to the first frame on the display that shows
// the sound question (an empty window before it counts for nothing).
void BM_StartToTheFirstFrame(benchmark::State& state) {
  const auto desktop = static_cast<Desktop>(state.range(0));
  const Desktops desktops(desktop);
  if (!desktops.running(state)) return;
  const ClientEnvironment environment(desktops);
  Display* x = XOpenDisplay(desktops.x.display().c_str());
  for (auto _ : state) {
    const Clock::time_point started = Clock::now();
    const pid_t game = startGame();
    const bool shown = waitForQuestion(x, desktop, game, 20);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    stopGame(game);
    if (!shown) {
      state.SkipWithError("the game's window did not show the sound question");
      break;
    }
    state.SetIterationTime(seconds);
    // Weston shows each new window at a place of its own choosing: the
    // next one must not be taken for this one, still on the screen.
    if (desktop == kWayland) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  XCloseDisplay(x);
}
BENCHMARK(BM_StartToTheFirstFrame)
    ->ArgName("wayland")
    ->Arg(kX)
    ->Arg(kWayland)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace torva

BENCHMARK_MAIN();
