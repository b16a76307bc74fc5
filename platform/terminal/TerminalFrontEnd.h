#pragma once
// The terminal as the machine's front end: the user's terminal shows the
// screen and is the keyboard. Standard streams count as the console when
// they are the terminal; what others print there is kept aside while the
// game holds it. The terminal's modes are set up before its display and
// keyboard, and put back after them.

#include <atomic>
#include <memory>

#include "platform/posix/FrontEnd.h"
#include "platform/terminal/Terminal.h"
#include "platform/terminal/TerminalDisplay.h"
#include "platform/terminal/TerminalKeyboard.h"

namespace torva {

class TerminalFrontEnd final : public FrontEnd {
 public:
  TerminalFrontEnd() = default;
  TerminalFrontEnd(const TerminalFrontEnd&) = delete;
  TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

  bool isConsole(int fd) const override;
  bool capturesStandardStreams() const override { return true; }
  void start(const FrontEndServices& services, DriverStack& stack) override;
  DisplayDevice& display() override { return *display_; }
  KeyInputDevice& keyboard() override { return *keyboard_; }
  // A resize is drawn once it has settled.
  PitTime nextWake() const override { return display_ ? display_->redrawDeadline() : kForever; }
  // Draws the screen again after a continue; reads the new size after a
  // resize.
  void afterWake(bool continued, bool resized) override;
  // While the terminal is smaller than 80x25, shows what size is needed and
  // waits.
  bool waitUntilUsable(ClockDevice& clock) override;

  void breakFromSignal() noexcept override;
  void releaseForStop() noexcept override { Terminal::suspendModes(); }
  void resumeAfterContinue() noexcept override { Terminal::resumeModes(); }
  void emergencyRestore() noexcept override { Terminal::emergencyRestore(); }
  bool inBackground() noexcept override { return Terminal::inBackground(); }

 private:
  Terminal terminal_;
  std::unique_ptr<TerminalDisplay> display_;
  std::unique_ptr<TerminalKeyboard> keyboard_;
  // The keyboard as the break's signal handler finds it: set once it is made.
  std::atomic<TerminalKeyboard*> breakTarget_{nullptr};
  ProcessDevice* process_ = nullptr;
};

}  // namespace torva
