#include "platform/window/WindowFrontEnd.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/posix/Signals.h"

namespace torva {
namespace {

// While SDL makes a held key's repeats only when it is asked for events, it
// is asked this often while a key is held.
constexpr PitTime kRepeatLook = pitFromMilliseconds(10);

}  // namespace

bool redirectedInWindow(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  return S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode);
}

WindowFrontEnd::WindowFrontEnd(WindowOptions options)
    : options_(std::move(options)), window_(options_.aspect, options_.library) {}

void WindowFrontEnd::start(const FrontEndServices& services, DriverStack& stack) {
  // Without the PC's font there is nothing to draw the screen with.
  PsfFontLoad load = loadPsfFont(options_.fontPath, kCellHeight);
  if (!load.font) throw WindowUnavailable(load.error);
  font_.emplace(std::move(*load.font));

  stack.start(window_);
  display_ = std::make_unique<PictureDisplay>(*font_, window_, options_.aspect, [] { return EventLoop::now(); });
  stack.start(*display_);
  stdinConsole_ = services.process.stdinIsConsole();
  if (!stdinConsole_) keyboard_.watchOnly();
  keyboard_.setTakeIn([this] { EventLoop::serviceNow(events_); });
  stack.start(keyboard_);
  events_.loop_ = &services.loop;
  stack.start(events_);
  // The screen as the program finds it, until its first operation.
  display_->canvasChanged();
}

void WindowFrontEnd::afterWake(bool continued, bool) {
  if (continued && display_) display_->exposed();
}

void WindowFrontEnd::holdLastScreen(ClockDevice& clock) {
  if (!display_ || !stdinConsole_) return;
  window_.setTitle(std::string(SdlWindow::kTitle) + " - the game has ended: any key closes the window");
  const std::uint64_t keyDowns = keyboard_.keyDownCount();
  while (keyboard_.keyDownCount() == keyDowns && SignalHandlers::terminationRequest() == 0) {
    clock.waitUntil(kForever);
  }
}

void WindowFrontEnd::Events::init() {
  if (loop_) loop_->add(*this);
}

void WindowFrontEnd::Events::shutdown() {
  if (loop_) loop_->remove(*this);
}

PitTime WindowFrontEnd::Events::deadline() const {
  // Events that a round trip to the display server has already read sit in
  // SDL's queue, where the connection's descriptor no longer shows them.
  if (owner_.window_.eventsWaiting()) return 0;
  PitTime due = owner_.display_->nextChange();
  if (owner_.window_.repeatNeedsPumping() && owner_.keyboard_.keyHeld()) due = std::min(due, lastService_ + kRepeatLook);
  return due;
}

void WindowFrontEnd::Events::service(short, PitTime now) {
  lastService_ = now;
  SDL_Event event;
  while (owner_.window_.nextEvent(event)) owner_.handle(event);
  owner_.display_->update();
}

void WindowFrontEnd::handle(const SDL_Event& event) {
  if (keyboard_.handle(event)) return;
  switch (event.type) {
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: display_->canvasChanged(); break;
        case SDL_WINDOWEVENT_EXPOSED: display_->exposed(); break;
        // Closing the window ends the program as a hang-up of its terminal
        // does: the end sequence without the key prompt, status 129.
        case SDL_WINDOWEVENT_CLOSE: requestHangUp(); break;
        default: break;
      }
      break;
    case SDL_QUIT: requestHangUp(); break;
    default: break;
  }
}

}  // namespace torva
