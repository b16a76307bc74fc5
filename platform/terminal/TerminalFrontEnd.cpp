#include "platform/terminal/TerminalFrontEnd.h"

#include <unistd.h>

#include "platform/interface/TextColors.h"
#include "platform/posix/StandardStreamsCapture.h"

namespace torva {

bool TerminalFrontEnd::isConsole(int fd) const { return ::isatty(fd) == 1; }

void TerminalFrontEnd::start(const FrontEndServices& services, DriverStack& stack) {
  process_ = &services.process;
  stack.start(terminal_);
  // The screen goes to standard output when that is the terminal (through
  // the capture's descriptor of it, which only the display holds), else to
  // the controlling terminal if there is one, else only into memory.
  const int screenFd = services.process.stdoutIsConsole() ? services.capture.terminalOutput() : terminal_.fd();
  display_ = std::make_unique<TerminalDisplay>(screenFd);
  if (screenFd >= 0) {
    // The signal paths leave the terminal as the display would: its leave
    // bytes, ready before every frame goes out, through the display's own
    // description of the terminal.
    const int entry = Terminal::registerChangingLeaveBytes(display_->descriptor(), TerminalDisplay::restoreBytes());
    display_->onLeaveBytesChange([entry](std::string_view leave) { Terminal::updateLeaveBytes(entry, leave); });
  }
  stack.start(*display_);
  // A terminal that has gone ends the program as its hang-up does.
  keyboard_ = std::make_unique<TerminalKeyboard>(terminal_, services.loop, [] { requestHangUp(); });
  breakTarget_.store(keyboard_.get());
  stack.start(*keyboard_);
}

void TerminalFrontEnd::afterWake(bool continued, bool resized) {
  if (!display_) return;
  if (continued) display_->redraw();
  if (resized) display_->sizeChanged();
}

bool TerminalFrontEnd::waitUntilUsable(ClockDevice& clock) {
  if (!display_ || display_->largeEnough()) return true;
  const ScreenCells cells = blankScreenCells(kPlainAttribute);
  display_->present({cells, 1, 1, CursorShape::hidden});
  while (!display_->largeEnough()) {
    if (process_->terminationRequest() != 0) return false;
    clock.waitUntil(kForever);
  }
  display_->present({cells, 1, 1, CursorShape::hidden});
  return true;
}

void TerminalFrontEnd::breakFromSignal() noexcept {
  if (TerminalKeyboard* keyboard = breakTarget_.load()) keyboard->noteBreakFromSignal();
}

}  // namespace torva
