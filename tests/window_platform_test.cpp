// The window as the real machine, in this process, on a private Xvfb: the
// picture as the X server holds it, pixel for pixel; keys sent through the
// server waking the one wait and typing, Shift counted, Ctrl+Pause the
// break; the wait sleeping until its deadline while nothing blinks and
// waking for the cursor mark's blink; a resize drawn again at its new
// scale; the window manager's close as a hang-up; the window destroyed or
// its connection cut as a hang-up; a window that cannot be drawn refused;
// the speaker playing through libpulse beside the window's video where a
// sound server is, and on the window's SDL where SDL's audio is the way,
// and SDL coming back for a second window. On native Wayland (a private
// weston on a private Xvfb): the picture as the compositor shows it after
// frames that each change other rows. Without Xvfb: which standard streams
// count as redirected, and the one-line reasons when no window can be had.

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/PulseSpeaker.h"
#include "platform/audio/SdlSpeaker.h"
#include "platform/posix/PosixMachine.h"
#include "platform/posix/Signals.h"
#include "platform/window/WindowFrontEnd.h"
#include "support/RunRecording.h"
#include "support/ScopedEnv.h"
#include "support/SoundServer.h"
#include "support/WestonServer.h"
#include "support/XvfbServer.h"

// Last, after gtest and the program's headers: Xlib's macros.
#include "support/XClient.h"

// Under AddressSanitizer: what SDL's Wayland driver leaves behind is
// allocated in Mesa's EGL, which SDL unloads before the leak check; the
// slow unwinder's whole stacks still pass through SDL, whose leaks the
// suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace torva {
namespace {

namespace fs = std::filesystem;

TEST(WindowRedirectionTest, OnlyRegularFilesAndPipesAreRedirected) {
  const fs::path file = fs::temp_directory_path() / ("torva-window-" + std::to_string(::getpid()));
  const int regular = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(regular, 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const int null = ::open("/dev/null", O_RDWR);
  ASSERT_GE(null, 0);
  const struct {
    const char* what;
    int fd;
    bool redirected;
  } cases[] = {
      {"a regular file", regular, true},
      {"a pipe's reading end", pipeEnds[0], true},
      {"a pipe's writing end", pipeEnds[1], true},
      {"/dev/null, as a launcher gives it", null, false},
      {"a socket, as a journal is", sockets[0], false},
      {"a terminal", slave, false},
      {"a closed descriptor", 1000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(redirectedInWindow(c.fd), c.redirected) << c.what;
  for (const int fd : {regular, pipeEnds[0], pipeEnds[1], sockets[0], sockets[1], master, slave, null}) ::close(fd);
  fs::remove(file);
}

// What init says, in one line, when no window can be had.
std::string unavailable(WindowOptions options) {
  PosixMachine machine(std::make_unique<WindowFrontEnd>(std::move(options)));
  try {
    machine.init();
  } catch (const WindowUnavailable& unavailable) {
    machine.shutdown();
    return unavailable.why();
  }
  machine.shutdown();
  return "a window opened";
}

TEST(WindowUnavailableTest, SaysWhyInOneLine) {
  const ScopedEnv display("DISPLAY", ":1");
  const ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  // No session bus: SDL must not look for one through the X display.
  const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  WindowOptions noFont;
  noFont.fontPath = "/usr/share/consolefonts/no-such-font.psf.gz";
  EXPECT_EQ(unavailable(noFont),
            "the PC font /usr/share/consolefonts/no-such-font.psf.gz cannot be opened: No such file or directory");

  WindowOptions noSdl;
  noSdl.library.soname = "libSDL2-no-such-library.so.0";
  EXPECT_EQ(unavailable(noSdl), "SDL 2 (libSDL2-2.0.so.0) cannot be loaded");

  WindowOptions lackingFunction;
  lackingFunction.library.missing = "GetWindowWMInfo";
  EXPECT_EQ(unavailable(lackingFunction), "SDL 2 (libSDL2-2.0.so.0) cannot be loaded");

  {
    const ScopedEnv noDisplay("DISPLAY", std::nullopt);
    EXPECT_EQ(unavailable({}), "there is no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  }
  {
    // A display that nobody serves: a number no server takes (the
    // abstract socket and the file both missing).
    const ScopedEnv nobody("DISPLAY", ":65000");
    EXPECT_EQ(unavailable({}).rfind("no window can be opened on DISPLAY=:65000: ", 0), 0u);
  }
}

class WindowOnXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new XvfbServer(1600, 1000); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->running()) << server_->problem();
    display_.emplace("DISPLAY", server_->display());
    wayland_.emplace("WAYLAND_DISPLAY", std::nullopt);
    // No session bus: SDL must not start one for the X display.
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    SignalHandlers::resetFlags();
    open();
    x_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(x_, nullptr);
    window_ = xclient::windowOfProcess(x_, ::getpid());
    ASSERT_NE(window_, 0u) << "no window of this process on the server";
    XSetInputFocus(x_, window_, RevertToParent, CurrentTime);
    XSync(x_, False);
  }
  void TearDown() override {
    if (x_ != nullptr) XCloseDisplay(x_);
    if (machine_) machine_->shutdown();
    SignalHandlers::resetFlags();
  }

  void open(WindowOptions options = {}) {
    auto frontEnd = std::make_unique<WindowFrontEnd>(std::move(options));
    frontEnd_ = frontEnd.get();
    machine_ = std::make_unique<PosixMachine>(std::move(frontEnd));
    machine_->init();
  }
  Platform& platform() { return machine_->platform(); }

  // The window's pixels as the X server holds them, 0x00RRGGBB.
  struct ServerImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const {
      return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
  };
  ServerImage grab() {
    // A window that has gone is a failed check, not the end of the tests
    // (SDL puts Xlib's handler back when its video ends).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x_, window_, &attributes) == 0) return {};
    ServerImage image;
    image.width = attributes.width;
    image.height = attributes.height;
    XImage* shot = XGetImage(x_, window_, 0, 0, static_cast<unsigned>(image.width),
                             static_cast<unsigned>(image.height), AllPlanes, ZPixmap);
    if (shot == nullptr) return image;
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        image.pixels[static_cast<std::size_t>(y * image.width + x)] =
            static_cast<std::uint32_t>(XGetPixel(shot, x, y) & 0xFFFFFF);
      }
    }
    XDestroyImage(shot);
    return image;
  }

  // A key pressed and released on the window, as the server delivers it.
  void key(KeySym symbol, bool down = true, bool up = true) {
    xclient::sendKey(x_, window_, symbol, down, up);
    XSync(x_, False);
  }

  // One wait of the program's, until `seconds` from now at most; whether it
  // ended before its deadline.
  bool waitWoken(double seconds) {
    ClockDevice& clock = platform().clock;
    const PitTime deadline = clock.now() + static_cast<PitTime>(seconds * kPitClockHz);
    clock.waitUntil(deadline);
    return clock.now() < deadline;
  }

  // Waits until what the window's opening sent (its mapping, the focus) has
  // been taken in: until a wait lasts half a second. False when none ever
  // does (a source that is always due would be a busy loop).
  bool settle() {
    for (int wakes = 0; wakes < 40; ++wakes) {
      if (!waitWoken(0.5)) return true;
    }
    return false;
  }

  // Waits (in the program's waits) until `done` holds, for 10 s at most.
  template <typename Condition>
  bool waitFor(Condition done) {
    ClockDevice& clock = platform().clock;
    const PitTime deadline = clock.now() + 10 * kPitClockHz;
    while (!done()) {
      if (clock.now() >= deadline) return false;
      clock.waitUntil(std::min(deadline, clock.now() + kPitClockHz / 10));
    }
    return true;
  }

  static XvfbServer* server_;
  std::optional<ScopedEnv> display_;
  std::optional<ScopedEnv> wayland_;
  std::optional<ScopedEnv> bus_;
  std::unique_ptr<PosixMachine> machine_;
  const WindowFrontEnd* frontEnd_ = nullptr;
  Display* x_ = nullptr;
  Window window_ = 0;
};

XvfbServer* WindowOnXvfb::server_ = nullptr;

ScreenCells blankCells() {
  ScreenCells cells{};
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 0x07;
  }
  return cells;
}

void put(ScreenCells& cells, int row, int column, std::uint8_t code, std::uint8_t attribute) {
  cells[static_cast<std::size_t>(cellOffset(row, column))] = code;
  cells[static_cast<std::size_t>(cellOffset(row, column)) + 1] = attribute;
}

TEST_F(WindowOnXvfb, TheServerHoldsThePictureAtTwiceItsSize) {
  ScreenCells cells = blankCells();
  const char* text = "Do You Want Sound?(Y/n)";
  for (int i = 0; text[i] != 0; ++i) put(cells, 4, 1 + i, static_cast<std::uint8_t>(text[i]), 0x0F);
  put(cells, 1, 1, 0xC9, 0x1E);   // ╔ yellow on blue
  put(cells, 11, 39, 'L', 0x0C);  // light red
  put(cells, 25, 80, 0xDB, 0x0A); // █ light green
  platform().display.present(ScreenFrame{cells, 4, 24, CursorShape::hidden});

  PsfFontLoad load = loadPsfFont(kPcFontPath, kCellHeight);
  ASSERT_TRUE(load.font);
  VgaTextPicture expected(*load.font);
  expected.draw(ScreenFrame{cells, 4, 24, CursorShape::hidden}, BlinkPhase{});

  const ServerImage image = grab();
  ASSERT_EQ(image.width, 1440) << "the first size on a 1600x1000 screen";
  ASSERT_EQ(image.height, 800);
  int wrong = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.at(x, y) != expected.pixel(x / 2, y / 2) && wrong++ == 0) {
        ADD_FAILURE() << "first wrong pixel at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(WindowOnXvfb, KeysThroughTheServerWakeTheWaitAndType) {
  KeyInputDevice& keys = platform().keys;
  ASSERT_TRUE(settle());
  const std::uint64_t before = keys.keyDownCount();
  key(XK_a);
  EXPECT_TRUE(waitWoken(10)) << "the key woke the wait";
  ASSERT_TRUE(waitFor([&] { return keys.keyWaiting(); }));
  EXPECT_EQ(keys.takeKey(), KeyPress::character('a'));

  key(XK_Shift_L);
  EXPECT_TRUE(waitFor([&] { return keys.keyDownCount() == before + 2; })) << "Shift alone counts";
  EXPECT_FALSE(keys.keyWaiting()) << "and types nothing";

  key(XK_Control_L, true, false);
  key(XK_Pause);
  key(XK_Control_L, false, true);
  EXPECT_TRUE(waitFor([&] { return keys.takeBreak(); })) << "Ctrl+Pause is the break";
  EXPECT_FALSE(keys.keyWaiting());

  key(XK_Home);
  EXPECT_TRUE(waitFor([&] { return keys.keyWaiting(); }));
  EXPECT_EQ(keys.takeKey(), KeyPress::extended(71));
}

TEST_F(WindowOnXvfb, TheWaitSleepsUntilItsDeadlineWhileNothingBlinks) {
  ScreenCells cells = blankCells();
  put(cells, 9, 37, '5', 0x0F);
  platform().display.present(ScreenFrame{cells, 9, 38, CursorShape::hidden});
  ASSERT_TRUE(settle()) << "the waits never lasted";
  EXPECT_FALSE(waitWoken(0.3)) << "nothing woke it: no event, no blink";

  // The cursor mark blinks: its next change ends a long wait early.
  platform().display.present(ScreenFrame{cells, 9, 38, CursorShape::underline});
  EXPECT_TRUE(waitWoken(10));
  EXPECT_FALSE(platform().keys.keyWaiting());
}

TEST_F(WindowOnXvfb, AResizeIsDrawnAgainAtItsNewScale) {
  ScreenCells cells = blankCells();
  put(cells, 1, 1, 0xDB, 0x0F);
  platform().display.present(ScreenFrame{cells, 1, 1, CursorShape::hidden});
  XResizeWindow(x_, window_, 800, 500);
  XSync(x_, False);
  auto& display = dynamic_cast<PictureDisplay&>(platform().display);
  ASSERT_TRUE(waitFor([&] { return display.pictureArea() == PixelRect{40, 50, 720, 400}; }))
      << "the picture at scale 1, centred";
  const ServerImage image = grab();
  ASSERT_EQ(image.width, 800);
  EXPECT_EQ(image.at(0, 0), 0u) << "letterbox, where the picture was";
  EXPECT_EQ(image.at(39, 50), 0u);
  EXPECT_EQ(image.at(40, 50), 0xFFFFFFu) << "the block's first pixel";
  EXPECT_EQ(image.at(48, 65), 0xFFFFFFu) << "its last, at scale 1";
  EXPECT_EQ(image.at(49, 50), 0u);
}

TEST_F(WindowOnXvfb, ClosingTheWindowIsAHangUp) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window_;
  e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x_, window_, False, NoEventMask, &e);
  XSync(x_, False);
  EXPECT_TRUE(waitFor([&] { return platform().process.terminationRequest() != 0; }));
  EXPECT_EQ(platform().process.terminationRequest(), SIGHUP);
}

// A display that goes away ends the program as a hang-up, where Xlib's own
// handlers would end the process with status 1: the window destroyed by
// another client, and the connection cut by the server (as xkill does).
TEST_F(WindowOnXvfb, TheWindowDestroyedByAnotherClientIsAHangUp) {
  ASSERT_TRUE(settle());
  XDestroyWindow(x_, window_);
  XSync(x_, False);
  EXPECT_TRUE(waitFor([&] { return platform().process.terminationRequest() != 0; }));
  EXPECT_EQ(platform().process.terminationRequest(), SIGHUP);
  EXPECT_TRUE(frontEnd_->window().displayLost());
  // Drawing goes on asking nothing of the display, and the end closes it.
  ScreenCells cells = blankCells();
  put(cells, 1, 1, 'A', 0x0F);
  platform().display.present(ScreenFrame{cells, 1, 2, CursorShape::underline});
  EXPECT_TRUE(settle());
  machine_->shutdown();
}

TEST_F(WindowOnXvfb, AConnectionCutByTheServerIsAHangUp) {
  ASSERT_TRUE(settle());
  XKillClient(x_, window_);
  XSync(x_, False);
  EXPECT_TRUE(waitFor([&] { return platform().process.terminationRequest() != 0; }));
  EXPECT_EQ(platform().process.terminationRequest(), SIGHUP);
  EXPECT_TRUE(frontEnd_->window().displayLost());
  EXPECT_EQ(frontEnd_->window().connectionFd(), -1) << "a dead connection is no longer polled";
  // The cursor mark would blink, but nothing is drawn any more: a wait
  // lasts until its deadline, the cut connection's end of file wakes none.
  platform().display.present(ScreenFrame{blankCells(), 1, 1, CursorShape::underline});
  EXPECT_TRUE(settle()) << "the waits never lasted";
  machine_->shutdown();
}

TEST_F(WindowOnXvfb, AWindowThatCannotBeDrawnIsRefusedInOneLine) {
  machine_->shutdown();
  machine_.reset();
  // SDL gives the window no surface, as its Wayland driver does when it is
  // not to load a graphics driver: never a game that runs unseen.
  WindowOptions undrawable;
  undrawable.library.noWindowSurface = true;
  const std::string why = unavailable(undrawable);
  EXPECT_EQ(why.rfind("the window on DISPLAY=" + server_->display() + " cannot be drawn: SDL gives it no surface", 0),
            0u)
      << why;
  EXPECT_EQ(why.find('\n'), std::string::npos);
  // And a window opens again afterwards.
  open();
  EXPECT_NE(xclient::windowOfProcess(x_, ::getpid()), 0u);
}

TEST_F(WindowOnXvfb, TheSpeakerPlaysThroughLibpulseBesideTheWindowsVideo) {
  SoundServer& sound = SoundServer::shared();
  if (!sound.running()) GTEST_SKIP() << sound.problem();
  // Where a PulseAudio server is, SDL is the window's video alone: the
  // window's machine made again so that its speaker is chosen so.
  const ScopedEnv pulse("PULSE_SERVER", sound.address());
  const ScopedEnv driver("SDL_AUDIODRIVER", std::nullopt);
  XCloseDisplay(x_);
  x_ = nullptr;
  machine_->shutdown();
  machine_.reset();
  open();
  auto& speaker = dynamic_cast<PulseSpeaker&>(platform().speaker);
  speaker.openOutput();
  const std::size_t mark = sound.recorded();
  speaker.startRun(platform().clock.now());
  for (const RunChange& c : changesOf(winTune())) speaker.change(c.step, c.frequency);
  // The window's waits go on meanwhile, its events taken on this thread.
  const PitTime end = platform().clock.now() + kPitClockHz * 3 / 2;
  EXPECT_TRUE(waitFor([&] { return platform().clock.now() >= end; }));
  EXPECT_EQ(speaker.output(), PulseSpeaker::Output::ready);
  const std::vector<float> y = sound.recording(mark);
  const std::vector<RecordedRun> runs = splitRuns(y);
  ASSERT_EQ(runs.size(), 1u);
  const RunComparison c = compareRun(y, runs[0], renderRun(changesOf(winTune())));
  EXPECT_EQ(c.mismatches, 0) << c;
}

TEST_F(WindowOnXvfb, TheSpeakerPlaysOnTheWindowsSdlAndSdlComesBack) {
  SoundServer& sound = SoundServer::shared();
  if (!sound.running()) GTEST_SKIP() << sound.problem();
  // SDL's audio is the way when the user names its driver: the window's
  // machine made again so that its speaker is chosen so.
  const ScopedEnv pulse("PULSE_SERVER", sound.address());
  const ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
  XCloseDisplay(x_);
  x_ = nullptr;
  machine_->shutdown();
  machine_.reset();
  open();
  x_ = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(x_, nullptr);
  window_ = xclient::windowOfProcess(x_, ::getpid());
  ASSERT_NE(window_, 0u);
  auto& speaker = dynamic_cast<SdlSpeaker&>(platform().speaker);
  const std::size_t mark = sound.recorded();
  speaker.openOutput();
  speaker.startRun(platform().clock.now());
  speaker.change(1, 440);
  speaker.change(301, 0);  // about 0.52 s
  EXPECT_EQ(speaker.waitForOutput(), SdlSpeaker::Output::open);
  // The tone is heard whole when the device comes, however late that is on
  // a loaded machine: the recording is read once a stretch has ended in it,
  // followed by a tenth of a second of silence.
  std::vector<SoundStretch> stretches;
  EXPECT_TRUE(waitFor([&] {
    const std::vector<float> recorded = sound.recording(mark);
    stretches = soundStretches(recorded);
    return !stretches.empty() &&
           static_cast<std::int64_t>(recorded.size()) > stretches.back().last + SoundServer::kRate / 10;
  }));
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_NEAR(stretches[0].pitch, 440, 2);

  // The speaker gives its audio back and leaves SDL to the window, which
  // goes on showing what is presented.
  speaker.shutdown();
  ScreenCells cells = blankCells();
  put(cells, 1, 1, 0xDB, 0x0F);
  platform().display.present(ScreenFrame{cells, 1, 1, CursorShape::hidden});
  const ServerImage image = grab();
  ASSERT_FALSE(image.pixels.empty()) << "the window has gone";
  EXPECT_EQ(image.at(0, 0), 0xFFFFFFu);

  // The window gives SDL back; a second window in the same process opens
  // on SDL again.
  XCloseDisplay(x_);
  x_ = nullptr;
  machine_->shutdown();
  machine_.reset();
  open();
  platform().display.present(ScreenFrame{blankCells(), 1, 1, CursorShape::underline});
  EXPECT_TRUE(waitWoken(10)) << "the new window's blink wakes its wait";
}

// The window on native Wayland, in this process: a private weston drawing
// into a private Xvfb, the program with DISPLAY unset. What the compositor
// shows is read back from its output on the X server.
class WindowOnWeston : public ::testing::Test {
 protected:
  static constexpr int kWidth = 1600;
  static constexpr int kHeight = 1000;
  // The X server's screen: the output, and a strip below it where the
  // pointer can leave weston's window.
  static constexpr int kScreenHeight = kHeight + 40;

  static void SetUpTestSuite() {
    x_ = new XvfbServer(kWidth, kScreenHeight);
    weston_ = new WestonServer(*x_, kWidth, kHeight);
  }
  static void TearDownTestSuite() {
    delete weston_;
    delete x_;
    weston_ = nullptr;
    x_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(x_->running()) << x_->problem();
    // Only a machine without weston skips; one where it does not start fails.
    if (weston_->problem().find("not installed") != std::string::npos) GTEST_SKIP() << weston_->problem();
    ASSERT_TRUE(weston_->running()) << weston_->problem();
    display_.emplace("DISPLAY", std::nullopt);
    wayland_.emplace("WAYLAND_DISPLAY", WestonServer::kSocket);
    runtime_.emplace("XDG_RUNTIME_DIR", weston_->runtime().string());
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    SignalHandlers::resetFlags();
    auto frontEnd = std::make_unique<WindowFrontEnd>();
    frontEnd_ = frontEnd.get();
    machine_ = std::make_unique<PosixMachine>(std::move(frontEnd));
    machine_->init();
    x_display_ = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(x_display_, nullptr);
    // weston draws its pointer over the output where it last saw it (the
    // X server's pointer starts in the middle of the screen): the pointer
    // leaves its window and comes back at the top left, over its panel,
    // where no window lies.
    const Window root = DefaultRootWindow(x_display_);
    XWarpPointer(x_display_, None, root, 0, 0, 0, 0, 0, kScreenHeight - 1);
    XSync(x_display_, False);
    XWarpPointer(x_display_, None, root, 0, 0, 0, 0, 1, 1);
    XSync(x_display_, False);
  }
  void TearDown() override {
    if (x_display_ != nullptr) XCloseDisplay(x_display_);
    if (machine_) machine_->shutdown();
    SignalHandlers::resetFlags();
  }
  Platform& platform() { return machine_->platform(); }

  // Waits until what the program sent has been taken in: until a wait
  // lasts a fifth of a second.
  void settle() {
    ClockDevice& clock = platform().clock;
    for (int wakes = 0; wakes < 50; ++wakes) {
      const PitTime deadline = clock.now() + kPitClockHz / 5;
      clock.waitUntil(deadline);
      if (clock.now() >= deadline) return;
    }
  }

  // The pixels of the compositor's output that do not show `expected`
  // where the window's picture lies, 0 when all do, -1 while no window
  // shows. The window is found as the first run of pure black a picture
  // wide and three text rows high (the blank rows the frames begin with;
  // weston's desktop and the window's decorations have no pure black).
  int wrongPixels(const VgaTextPicture& expected, std::string& first) {
    XImage* image = XGetImage(x_display_, DefaultRootWindow(x_display_), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    const auto at = [&](int px, int y) { return static_cast<std::uint32_t>(XGetPixel(image, px, y) & 0xFFFFFF); };
    const PixelRect area = dynamic_cast<PictureDisplay&>(platform().display).pictureArea();
    const int scale = std::max(1, area.width / kPictureWidth);
    const int blankHeight = 3 * kCellHeight * scale;
    int left = -1;
    int top = -1;
    for (int y = 0; y + blankHeight < kHeight && left < 0; ++y) {
      int run = 0;
      for (int px = 0; px < kWidth && left < 0; ++px) {
        run = at(px, y) == 0 ? run + 1 : 0;
        if (run < area.width) continue;
        bool blank = true;
        for (int row = y; row < y + blankHeight && blank; ++row) {
          for (int column = px - run + 1; column <= px && blank; ++column) blank = at(column, row) == 0;
        }
        if (blank) {
          left = px - run + 1;
          top = y;
        }
      }
    }
    int wrong = left < 0 ? -1 : 0;
    for (int y = 0; y < area.height && wrong >= 0; ++y) {
      for (int px = 0; px < area.width; ++px) {
        const int sx = left + px;
        const int sy = top + y;
        if (sx >= kWidth || sy >= kHeight || at(sx, sy) != expected.pixel(px / scale, y / scale)) {
          if (wrong++ == 0) first = std::to_string(px) + "," + std::to_string(y);
        }
      }
    }
    XDestroyImage(image);
    return wrong;
  }

  static XvfbServer* x_;
  static WestonServer* weston_;
  std::optional<ScopedEnv> display_;
  std::optional<ScopedEnv> wayland_;
  std::optional<ScopedEnv> runtime_;
  std::optional<ScopedEnv> bus_;
  std::unique_ptr<PosixMachine> machine_;
  const WindowFrontEnd* frontEnd_ = nullptr;
  Display* x_display_ = nullptr;
};

XvfbServer* WindowOnWeston::x_ = nullptr;
WestonServer* WindowOnWeston::weston_ = nullptr;

// Frames that each change other text rows go to the compositor in a few
// buffers that take turns: each buffer, when its turn comes, must be given
// every change made since it was last on the screen, so the output ends
// with the last frame's picture, pixel for pixel.
TEST_F(WindowOnWeston, TheCompositorShowsEveryChangeOfFramesInTurn) {
  ASSERT_NE(frontEnd_->window().waylandBuffers(), nullptr) << "drawn on Wayland in buffers of its own";
  ScreenCells cells = blankCells();
  const char* text = "Do You Want Sound?(Y/n)";
  for (int i = 0; text[i] != 0; ++i) put(cells, 4, 1 + i, static_cast<std::uint8_t>(text[i]), 0x0F);
  put(cells, 25, 80, 0xDB, 0x0A);
  platform().display.present(ScreenFrame{cells, 4, 24, CursorShape::hidden});
  settle();
  const struct {
    int row;
    std::uint8_t code;
    std::uint8_t attribute;
  } changes[] = {{10, 'A', 0x0C}, {20, 'B', 0x1E}, {10, 'C', 0x0E}, {15, 0xC9, 0x0B}, {24, 'D', 0x4F}, {20, 'E', 0x07}};
  for (const auto& change : changes) {
    for (int column = 10; column < 30; ++column) put(cells, change.row, column, change.code, change.attribute);
    platform().display.present(ScreenFrame{cells, 4, 24, CursorShape::hidden});
    settle();
  }
  const WaylandBuffers& buffers = *frontEnd_->window().waylandBuffers();
  EXPECT_LE(buffers.buffersMade(), WaylandBuffers::kMaxBuffers);
  EXPECT_GE(buffers.commits(), std::size(changes) + 1);

  PsfFontLoad load = loadPsfFont(kPcFontPath, kCellHeight);
  ASSERT_TRUE(load.font);
  VgaTextPicture expected(*load.font);
  expected.draw(ScreenFrame{cells, 4, 24, CursorShape::hidden}, BlinkPhase{});
  // The compositor repaints its output in its own time.
  std::string first;
  int wrong = -1;
  for (int look = 0; look < 100 && wrong != 0; ++look) {
    wrong = wrongPixels(expected, first);
    if (wrong != 0) settle();
  }
  EXPECT_EQ(wrong, 0) << (wrong < 0 ? "no window on the output" : "first wrong pixel at " + first);
  EXPECT_EQ(platform().process.terminationRequest(), 0);
}

}  // namespace
}  // namespace torva
