// The window as the real machine, in this process, on a private Xvfb: the
// picture as the X server holds it, pixel for pixel; keys sent through the
// server waking the one wait and typing, Shift counted, Ctrl+Pause the
// break; the wait sleeping until its deadline while nothing blinks and
// waking for the cursor mark's blink; a resize drawn again at its new
// scale; the window manager's close as a hang-up; the speaker playing
// through libpulse beside the window's video where a sound server is, and
// on the window's SDL where SDL's audio is the way, and SDL coming back for
// a second window. Without Xvfb:
// which standard streams count as redirected, and the one-line reasons
// when no window can be had.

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
#include "platform/window/WindowPlatform.h"
#include "support/RunRecording.h"
#include "support/ScopedEnv.h"
#include "support/SoundServer.h"
#include "support/XvfbServer.h"

// Last, after gtest and the program's headers: Xlib's macros.
#include "support/XClient.h"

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
std::string unavailable(WindowPlatformOptions options) {
  WindowPlatform machine(std::move(options));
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
  WindowPlatformOptions noFont;
  noFont.fontPath = "/usr/share/consolefonts/no-such-font.psf.gz";
  EXPECT_EQ(unavailable(noFont),
            "the PC font /usr/share/consolefonts/no-such-font.psf.gz cannot be opened: No such file or directory");

  WindowPlatformOptions noSdl;
  noSdl.library.soname = "libSDL2-no-such-library.so.0";
  EXPECT_EQ(unavailable(noSdl), "SDL 2 (libSDL2-2.0.so.0) cannot be loaded");

  WindowPlatformOptions lackingFunction;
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

  void open(WindowPlatformOptions options = {}) {
    machine_ = std::make_unique<WindowPlatform>(std::move(options));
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
  std::unique_ptr<WindowPlatform> machine_;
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
  PictureDisplay& display = machine_->display();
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
  const PitTime end = platform().clock.now() + kPitClockHz * 8 / 10;
  EXPECT_TRUE(waitFor([&] { return platform().clock.now() >= end; }));
  const auto stretches = soundStretches(sound.recording(mark));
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

}  // namespace
}  // namespace torva
