#include "platform/window/WindowPlatform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace torva {
namespace {

WindowPlatform* instance = nullptr;

// While SDL makes a held key's repeats only when it is asked for events, it
// is asked this often while a key is held.
constexpr PitTime kRepeatLook = pitFromMilliseconds(10);

}  // namespace

bool redirectedInWindow(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  return S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode);
}

void WindowPlatform::WindowProcess::init() {
  PosixProcess::init();
  stdinRedirected_ = redirectedInWindow(STDIN_FILENO);
  stdoutRedirected_ = redirectedInWindow(STDOUT_FILENO);
}

WindowPlatform::WindowPlatform(WindowPlatformOptions options)
    : options_(std::move(options)),
      signals_({&hookBreak, &hookWake, nullptr, nullptr, nullptr}),
      window_(options_.aspect, options_.library) {
  instance = this;
  // An installed game finds its pictures beside itself when the current
  // directory has none.
  files_.setFallbackDirectories(PosixFiles::directoriesBeside(PosixFiles::ownExecutable()));
}

WindowPlatform::~WindowPlatform() {
  shutdown();
  instance = nullptr;
}

void WindowPlatform::hookBreak() {
  if (instance) instance->keyboard_.noteBreakFromSignal();
}
void WindowPlatform::hookWake() {
  if (instance) instance->wakeup_.notify();
}

void WindowPlatform::start(Driver& driver) { stack_.start(driver); }

void WindowPlatform::init() {
  // The process first: it is what a machine that cannot be had reports
  // through, and what goes down last.
  start(process_);
  // Without the PC's font there is nothing to draw the screen with.
  PsfFontLoad load = loadPsfFont(options_.fontPath, kCellHeight);
  if (!load.font) throw WindowUnavailable(load.error);
  font_.emplace(std::move(*load.font));

  start(signals_);
  start(window_);
  display_ = std::make_unique<PictureDisplay>(*font_, window_, options_.aspect, [] { return EventLoop::now(); });
  start(*display_);
  if (!process_.stdinIsConsole()) {
    start(input_);
    start(inputKeys_);
    keyboard_.setRedirectedInput(&inputKeys_);
  }
  keyboard_.setTakeIn([this] { EventLoop::serviceNow(source_); });
  start(keyboard_);
  loop_.add(source_);
  speaker_ = makeSpeaker(window_.library());
  start(*speaker_);
  start(files_);
  platform_.emplace(Platform{clock_, keyboard_, *display_, *speaker_, files_, process_});
  // The screen as the program finds it, until its first operation.
  display_->canvasChanged();
}

void WindowPlatform::shutdown() {
  if (!stack_.empty()) signals_.endBegins();
  loop_.remove(source_);
  // The reverse order: the speaker gives its audio back before the window
  // gives SDL back; the last screen stays on the window until then.
  stack_.shutdownAll();
}

void WindowPlatform::holdLastScreen() {
  if (!platform_ || !process_.stdinIsConsole()) return;
  window_.setTitle(std::string(SdlWindow::kTitle) + " - the game has ended: any key closes the window");
  const std::uint64_t keyDowns = keyboard_.keyDownCount();
  while (keyboard_.keyDownCount() == keyDowns && SignalHandlers::terminationRequest() == 0) {
    clock_.waitUntil(kForever);
  }
}

PitTime WindowPlatform::WindowSource::deadline() const {
  // Events that a round trip to the display server has already read sit in
  // SDL's queue, where the connection's descriptor no longer shows them.
  if (owner_.window_.eventsWaiting()) return 0;
  PitTime due = owner_.display_->nextChange();
  if (owner_.window_.repeatNeedsPumping() && owner_.keyboard_.keyHeld()) due = std::min(due, lastService_ + kRepeatLook);
  return due;
}

void WindowPlatform::WindowSource::service(short, PitTime now) {
  lastService_ = now;
  SDL_Event event;
  while (owner_.window_.nextEvent(event)) owner_.handle(event);
  owner_.display_->update();
}

void WindowPlatform::handle(const SDL_Event& event) {
  if (keyboard_.handle(event)) return;
  switch (event.type) {
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: display_->canvasChanged(); break;
        case SDL_WINDOWEVENT_EXPOSED: display_->exposed(); break;
        // Closing the window ends the program as a hang-up of its terminal
        // does: the end sequence without the key prompt, status 129.
        case SDL_WINDOWEVENT_CLOSE: SignalHandlers::requestTermination(SIGHUP); break;
        default: break;
      }
      break;
    case SDL_QUIT: SignalHandlers::requestTermination(SIGHUP); break;
    default: break;
  }
}

void WindowPlatform::WakingClock::waitUntil(PitTime deadline) {
  AudioSpeaker& speaker = *owner_.speaker_;
  // The speaker's device closes after a silence, so its moment ends a wait
  // too (callers look at their own condition again).
  owner_.systemClock_.waitUntil(std::min(deadline, speaker.closeDeadline()));
  speaker.closeWhenIdle();
  // After a stop and a continue the display server may have dropped what
  // the window showed; the terminal's size is none of the window's.
  if (SignalHandlers::takeRedrawRequest()) owner_.display_->exposed();
  SignalHandlers::takeSizeChange();
}

}  // namespace torva
