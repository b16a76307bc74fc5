#include "platform/real/RealPlatform.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
      keyboard_(terminal_, wakeup_),
      systemClock_(wakeup_),
      clock_(systemClock_, *this) {
  instance = this;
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
void RealPlatform::hookEmergency() { Terminal::emergencyRestore(); }

void RealPlatform::init() {
  const auto start = [this](Driver& driver) {
    driver.init();
    started_[startedCount_++] = &driver;
  };
  start(process_);
  start(signals_);
  start(terminal_);
  // The screen goes to standard output when that is the terminal, else to
  // the controlling terminal if there is one, else only into memory.
  const int screenFd = process_.stdoutIsConsole() ? STDOUT_FILENO : terminal_.fd();
  display_ = std::make_unique<TerminalDisplay>(screenFd);
  if (screenFd >= 0) Terminal::registerLeaveBytes(screenFd, TerminalDisplay::restoreBytes());
  start(*display_);
  start(keyboard_);
  start(speaker_);
  start(files_);
  platform_.emplace(Platform{clock_, keyboard_, *display_, speaker_, files_, process_});
}

void RealPlatform::shutdown() {
  // The reverse order: the signal handlers go last, so that a signal during
  // the shutdown still finds the terminal put back.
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
