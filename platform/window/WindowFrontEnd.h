#pragma once
// A window of its own as the machine's front end, in place of the terminal:
// the window shows the screen in the PC's font and is the keyboard; the
// speaker plays on the window's SDL. The game does not know which screen it
// runs on.
//
// In the window, the window is the console: standard input counts as
// redirected only when it is a regular file or a pipe, and so does standard
// output, so that a launcher's /dev/null or a journal's socket leaves the
// window as the keyboard and the screen. The terminal, if there is one, is
// left alone: nothing is captured.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/pc/PictureDisplay.h"
#include "platform/pc/PictureGeometry.h"
#include "platform/pc/PsfFont.h"
#include "platform/posix/FrontEnd.h"
#include "platform/posix/PsfFontFile.h"
#include "platform/sdl/SdlLibrary.h"
#include "platform/window/SdlWindow.h"
#include "platform/window/WindowKeyboard.h"

namespace torva {

// Whether the standard stream on `fd` counts as redirected in the window: a
// regular file or a pipe.
bool redirectedInWindow(int fd);

struct WindowOptions {
  PictureAspect aspect = PictureAspect::squarePixels;
  std::string fontPath = kPcFontPath;
  SdlLibrary::Faults library;  // for the tests: SDL missing
};

class WindowFrontEnd final : public FrontEnd {
 public:
  explicit WindowFrontEnd(WindowOptions options = {});
  WindowFrontEnd(const WindowFrontEnd&) = delete;
  WindowFrontEnd& operator=(const WindowFrontEnd&) = delete;

  bool isConsole(int fd) const override { return !redirectedInWindow(fd); }
  // Loads the font, opens the window, and brings its display and keyboard
  // up. Throws WindowUnavailable when there is no font, no SDL or no
  // display to open the window on.
  void start(const FrontEndServices& services, DriverStack& stack) override;
  DisplayDevice& display() override { return *display_; }
  KeyInputDevice& keyboard() override { return keyboard_; }
  std::shared_ptr<SdlLibrary> loadedSdl() const override { return window_.library(); }
  // After a stop and a continue the display server may have dropped what
  // the window showed; the terminal's size is none of the window's.
  void afterWake(bool continued, bool resized) override;
  // The window stays, with the game's last screen (the closing notice),
  // until a key goes down or the window is closed; the exit status is
  // already made. Not while standard input is redirected: nobody may be
  // there.
  void holdLastScreen(ClockDevice& clock) override;
  void breakFromSignal() noexcept override { keyboard_.noteBreakFromSignal(); }

  // The window, for what its tests read of it.
  const SdlWindow& window() const { return window_; }

 private:
  // The window's events in the program's one wait: the display connection
  // is polled, with the next moment the picture changes by itself. A
  // device of its own, so that it joins and leaves the loop in the
  // machine's order.
  class Events final : public Driver, public EventSource {
   public:
    explicit Events(WindowFrontEnd& owner) : owner_(owner) {}
    std::string_view name() const override { return "window events"; }
    void init() override;
    void shutdown() override;
    int descriptor() const override { return owner_.window_.connectionFd(); }
    PitTime deadline() const override;
    void service(short revents, PitTime now) override;

   private:
    WindowFrontEnd& owner_;
    EventLoop* loop_ = nullptr;
    PitTime lastService_ = 0;
    friend class WindowFrontEnd;
  };

  void handle(const SDL_Event& event);

  WindowOptions options_;
  std::optional<PsfFont> font_;
  SdlWindow window_;
  std::unique_ptr<PictureDisplay> display_;
  WindowKeyboard keyboard_{[this] {
    if (display_) display_->ringBell();
  }};
  Events events_{*this};
  bool stdinConsole_ = true;
};

}  // namespace torva
