#pragma once
// The real machine: the user's terminal for the screen and keyboard, the
// system's clocks, the audio device for the speaker, POSIX files, and the
// process with its signals. Brought up in one order and taken down in the
// reverse order on every way out.

#include <memory>
#include <optional>

#include "platform/Platform.h"
#include "platform/real/PosixFiles.h"
#include "platform/real/PosixProcess.h"
#include "platform/real/SdlSpeaker.h"
#include "platform/real/EventLoop.h"
#include "platform/real/Signals.h"
#include "platform/real/StandardStreamsCapture.h"
#include "platform/real/SystemClock.h"
#include "platform/real/Terminal.h"
#include "platform/real/TerminalDisplay.h"
#include "platform/real/TerminalKeyboard.h"
#include "platform/real/Wakeup.h"

namespace torva {

class RealPlatform {
 public:
  RealPlatform();
  ~RealPlatform();
  RealPlatform(const RealPlatform&) = delete;
  RealPlatform& operator=(const RealPlatform&) = delete;

  // Brings every device up; throws std::exception when one cannot start.
  void init();
  // Takes every device down that init brought up; safe to call twice. From
  // its start on, signals from outside no longer change the exit status.
  void shutdown();
  Platform& platform() { return *platform_; }

  // Before the game: while the terminal is smaller than 80x25, shows what
  // size is needed and waits. False when a signal asked the program to stop
  // meanwhile.
  bool waitForLargeEnoughTerminal();

 private:
  // The system clock, with what the program does whenever a wait wakes: the
  // screen drawn again after a continue or a change of the terminal's size.
  class WakingClock : public ClockDevice {
   public:
    WakingClock(SystemClock& clock, RealPlatform& owner) : clock_(clock), owner_(owner) {}
    std::string_view name() const override { return clock_.name(); }
    PitTime now() override { return clock_.now(); }
    TimeOfDay timeOfDay() override { return clock_.timeOfDay(); }
    void waitUntil(PitTime deadline) override;

   private:
    SystemClock& clock_;
    RealPlatform& owner_;
  };

  void afterWake();
  static void hookBreak();
  static void hookWake();
  static void hookRelease();
  static void hookResume();
  static void hookEmergency();
  static void terminalHungUp();

  // Standard input, output and error opened on /dev/null when the program
  // was started with any of them closed, before any other descriptor is
  // made: a descriptor of the program's own must never pass for one of them.
  struct StandardDescriptors {
    StandardDescriptors();
  } standardDescriptors_;
  Wakeup wakeup_;
  EventLoop loop_{wakeup_};
  PosixProcess process_;
  StandardStreamsCapture capture_;
  SignalHandlers signals_;
  Terminal terminal_;
  std::unique_ptr<TerminalDisplay> display_;
  TerminalKeyboard keyboard_;
  SystemClock systemClock_;
  WakingClock clock_;
  SdlSpeaker speaker_;
  PosixFiles files_;
  std::optional<Platform> platform_;
  Driver* started_[8] = {};
  int startedCount_ = 0;
};

}  // namespace torva
