#pragma once
// The real machine with a window of its own in place of the terminal: the
// window shows the screen and is the keyboard, the speaker plays as the
// terminal's does (on the window's SDL where SDL's audio is the way), and
// the clocks, files, process and signals are the same as the terminal's. Brought up in one order and taken down in the reverse
// order on every way out; the game does not know which screen it runs on.
//
// In the window, the window is the console: standard input counts as
// redirected only when it is a regular file or a pipe, and so does standard
// output, so that a launcher's /dev/null or a journal's socket leaves the
// window as the keyboard and the screen.

#include <memory>
#include <optional>
#include <string>

#include "platform/interface/Machine.h"
#include "platform/interface/Platform.h"
#include "platform/posix/DriverStack.h"
#include "platform/posix/EventLoop.h"
#include "platform/posix/PosixFiles.h"
#include "platform/posix/PosixProcess.h"
#include "platform/pc/PsfFont.h"
#include "platform/posix/PsfFontFile.h"
#include "platform/sdl/SdlLibrary.h"
#include "platform/audio/SpeakerChoice.h"
#include "platform/window/SdlWindow.h"
#include "platform/posix/Signals.h"
#include "platform/posix/SystemClock.h"
#include "platform/terminal/Terminal.h"
#include "platform/terminal/TerminalKeyboard.h"
#include "platform/posix/Wakeup.h"
#include "platform/pc/PictureDisplay.h"
#include "platform/window/WindowKeyboard.h"

namespace torva {

// Whether the standard stream on `fd` counts as redirected in the window: a
// regular file or a pipe.
bool redirectedInWindow(int fd);

struct WindowPlatformOptions {
  PictureAspect aspect = PictureAspect::squarePixels;
  std::string fontPath = kPcFontPath;
  SdlLibrary::Faults library;  // for the tests: SDL missing
};

class WindowPlatform : public Machine {
 public:
  explicit WindowPlatform(WindowPlatformOptions options = {});
  ~WindowPlatform() override;
  WindowPlatform(const WindowPlatform&) = delete;
  WindowPlatform& operator=(const WindowPlatform&) = delete;

  // Brings every device up. Throws WindowUnavailable when there is no font,
  // no SDL or no display to open the window on; std::exception when another
  // device cannot start.
  void init() override;
  // Takes every device down that init brought up (the window last but the
  // process and the signals); safe to call twice.
  void shutdown() override;
  Platform& platform() override { return *platform_; }
  ProcessDevice& processDevice() override { return process_; }
  // The window stays, with the game's last screen (the closing notice), until
  // a key goes down or the window is closed; the exit status is already
  // made. Not while standard input is redirected: nobody may be there.
  void holdLastScreen() override;

  // For the tests and benchmarks.
  SdlWindow& window() { return window_; }
  PictureDisplay& display() { return *display_; }
  WindowKeyboard& keyboard() { return keyboard_; }
  EventLoop& loop() { return loop_; }

 private:
  // Standard streams: the window's redirection rule, found once.
  class WindowProcess final : public PosixProcess {
   public:
    void init() override;
    bool stdinIsConsole() const override { return !stdinRedirected_; }
    bool stdoutIsConsole() const override { return !stdoutRedirected_; }

   private:
    bool stdinRedirected_ = false;
    bool stdoutRedirected_ = false;
  };

  // The window's events in the program's one wait: the display connection
  // is polled, with the next moment the picture changes by itself.
  class WindowSource final : public EventSource {
   public:
    explicit WindowSource(WindowPlatform& owner) : owner_(owner) {}
    int descriptor() const override { return owner_.window_.connectionFd(); }
    PitTime deadline() const override;
    void service(short revents, PitTime now) override;

   private:
    WindowPlatform& owner_;
    PitTime lastService_ = 0;
  };

  // The system clock, with what the window needs whenever a wait wakes.
  class WakingClock final : public ClockDevice {
   public:
    explicit WakingClock(WindowPlatform& owner) : owner_(owner) {}
    std::string_view name() const override { return "clock"; }
    PitTime now() override { return owner_.systemClock_.now(); }
    TimeOfDay timeOfDay() override { return owner_.systemClock_.timeOfDay(); }
    void waitUntil(PitTime deadline) override;

   private:
    WindowPlatform& owner_;
  };

  void start(Driver& driver);
  void handle(const SDL_Event& event);
  static void hookBreak();
  static void hookWake();

  // Standard input, output and error opened on /dev/null when the program
  // was started with any of them closed, before any other descriptor is
  // made (the display connection must not pass for one of them).
  struct StandardDescriptors {
    StandardDescriptors() { openMissingStandardDescriptors(); }
  } standardDescriptors_;
  WindowPlatformOptions options_;
  Wakeup wakeup_;
  EventLoop loop_{wakeup_};
  WindowProcess process_;
  SignalHandlers signals_;
  std::optional<PsfFont> font_;
  SdlWindow window_;
  std::unique_ptr<PictureDisplay> display_;
  // A redirected standard input's bytes as keys, with no terminal to watch.
  Terminal input_{Terminal::Config{.stdinFd = 0, .ttyPath = "", .kittyProtocol = false}};
  TerminalKeyboard inputKeys_{input_, loop_};
  WindowKeyboard keyboard_{[this] {
    if (display_) display_->ringBell();
  }};
  WindowSource source_{*this};
  SystemClock systemClock_{loop_};
  WakingClock clock_{*this};
  std::unique_ptr<AudioSpeaker> speaker_;
  PosixFiles files_;
  std::optional<Platform> platform_;
  DriverStack stack_;
};

}  // namespace torva
