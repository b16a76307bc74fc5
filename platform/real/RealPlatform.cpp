#include "platform/real/RealPlatform.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace torva {
namespace {

RealPlatform* instance = nullptr;

// The screen as the program finds it before its first operation.
ScreenCells blankCells() {
  ScreenCells cells{};
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 0x07;
  }
  return cells;
}

}  // namespace

RealPlatform::StandardDescriptors::StandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() takes the lowest free descriptor, which is this one.
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) ::close(opened);
    }
  }
}

RealPlatform::RealPlatform()
    : signals_({&hookBreak, &hookWake, &hookRelease, &hookResume, &hookEmergency}),
      keyboard_(terminal_, loop_, &terminalHungUp),
      systemClock_(loop_),
      clock_(systemClock_, *this) {
  instance = this;
  // An installed game finds its pictures beside itself when the current
  // directory has none.
  files_.setFallbackDirectories(PosixFiles::directoriesBeside(PosixFiles::ownExecutable()));
}

RealPlatform::~RealPlatform() {
  shutdown();
  instance = nullptr;
}

void RealPlatform::hookBreak() {
  if (instance) instance->keyboard_.noteBreakFromSignal();
}
void RealPlatform::hookWake() {
  if (instance) instance->wakeup_.notify();
}
void RealPlatform::hookRelease() { Terminal::suspendModes(); }
void RealPlatform::hookResume() { Terminal::resumeModes(); }
void RealPlatform::hookEmergency() {
  Terminal::emergencyRestore();
  StandardStreamsCapture::emergencyFlush();
}
// A terminal that has gone ends the program as its hang-up signal does, also
// where that signal is ignored (nohup, trap '' HUP). A SIGHUP that follows
// (the shell passing the hang-up on) says nothing new: it is held back, so
// that it cannot cut the end short once the handlers are removed.
void RealPlatform::terminalHungUp() {
  SignalHandlers::requestTermination(SIGHUP);
  sigset_t hangUp;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hangUp, nullptr);
}

void RealPlatform::init() {
  const auto start = [this](Driver& driver) {
    driver.init();
    started_[startedCount_++] = &driver;
  };
  // The process finds out what standard input and output are before the
  // capture points the terminal ones elsewhere; the process goes down last,
  // writing its words for standard error after the capture has copied out
  // what others wrote.
  start(process_);
  start(capture_);
  start(signals_);
  start(terminal_);
  // The screen goes to standard output when that is the terminal (through
  // the capture's descriptor of it, which only the display holds), else to
  // the controlling terminal if there is one, else only into memory.
  const int screenFd = process_.stdoutIsConsole() ? capture_.terminalOutput() : terminal_.fd();
  display_ = std::make_unique<TerminalDisplay>(screenFd);
  if (screenFd >= 0) {
    // The signal paths leave the terminal as the display would: its leave
    // bytes follow every present.
    const int entry = Terminal::registerChangingLeaveBytes(screenFd, TerminalDisplay::restoreBytes());
    display_->onLeaveBytesChange([entry](std::string_view leave) { Terminal::updateLeaveBytes(entry, leave); });
  }
  start(*display_);
  start(keyboard_);
  start(speaker_);
  start(files_);
  platform_.emplace(Platform{clock_, keyboard_, *display_, speaker_, files_, process_});
}

void RealPlatform::shutdown() {
  if (startedCount_ > 0) signals_.endBegins();
  // The reverse order: the signal handlers go after the terminal, so that a
  // signal during the shutdown still finds the terminal put back; the
  // capture after them, once nothing of the game writes any more.
  while (startedCount_ > 0) started_[--startedCount_]->shutdown();
}

void RealPlatform::WakingClock::waitUntil(PitTime deadline) {
  // The speaker's device closes after a silence, so its moment ends a wait
  // too (callers look at their own condition again).
  clock_.waitUntil(std::min(deadline, owner_.speaker_.closeDeadline()));
  owner_.speaker_.closeWhenIdle();
  owner_.afterWake();
}

void RealPlatform::afterWake() {
  capture_.trim();
  const bool redraw = SignalHandlers::takeRedrawRequest();
  const bool resized = SignalHandlers::takeSizeChange();
  if ((redraw || resized) && display_) display_->redraw();
}

bool RealPlatform::waitForLargeEnoughTerminal() {
  if (!display_ || display_->largeEnough()) return true;
  const ScreenCells cells = blankCells();
  display_->present({cells, 1, 1, CursorShape::hidden});
  while (!display_->largeEnough()) {
    if (process_.terminationRequest() != 0) return false;
    clock_.waitUntil(kForever);
  }
  display_->present({cells, 1, 1, CursorShape::hidden});
  return true;
}

}  // namespace torva
