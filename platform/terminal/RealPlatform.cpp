#include "platform/terminal/RealPlatform.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/interface/TextColors.h"
#include "platform/posix/DriverStack.h"
#include "platform/posix/EventLoop.h"
#include "platform/posix/PosixFiles.h"
#include "platform/audio/SpeakerChoice.h"
#include "platform/posix/Signals.h"
#include "platform/posix/StandardStreamsCapture.h"
#include "platform/posix/SystemClock.h"
#include "platform/terminal/Terminal.h"
#include "platform/terminal/TerminalDisplay.h"
#include "platform/terminal/TerminalKeyboard.h"
#include "platform/posix/Wakeup.h"

namespace torva {

// Every device but the process, made when init begins.
struct RealPlatform::Devices {
  // The system clock, with what the program does whenever a wait wakes: the
  // speaker's device closed after a silence, the screen drawn again after a
  // continue or a change of the terminal's size.
  class WakingClock : public ClockDevice {
   public:
    explicit WakingClock(Devices& devices) : devices_(devices) {}
    std::string_view name() const override { return devices_.systemClock.name(); }
    PitTime now() override { return devices_.systemClock.now(); }
    TimeOfDay timeOfDay() override { return devices_.systemClock.timeOfDay(); }
    void waitUntil(PitTime deadline) override;

   private:
    Devices& devices_;
  };

  Devices()
      : signals({&hookBreak, &hookWake, &hookRelease, &hookResume, &hookEmergency}),
        keyboard(terminal, loop, &terminalHungUp),
        systemClock(loop),
        clock(*this) {
    active = this;
    // An installed game finds its pictures beside itself when the current
    // directory has none.
    files.setFallbackDirectories(PosixFiles::directoriesBeside(PosixFiles::ownExecutable()));
  }
  ~Devices() { active = nullptr; }
  Devices(const Devices&) = delete;
  Devices& operator=(const Devices&) = delete;

  void afterWake();

  // What the signal handlers call; they find the devices through `active`.
  static void hookBreak() {
    if (active) active->keyboard.noteBreakFromSignal();
  }
  static void hookWake() {
    if (active) active->wakeup.notify();
  }
  static void hookRelease() { Terminal::suspendModes(); }
  static void hookResume() { Terminal::resumeModes(); }
  static void hookEmergency() {
    Terminal::emergencyRestore();
    StandardStreamsCapture::emergencyFlush();
  }
  // A terminal that has gone ends the program as its hang-up signal does,
  // also where that signal is ignored (nohup, trap '' HUP). A SIGHUP that
  // follows (the shell passing the hang-up on) says nothing new: it is held
  // back, so that it cannot cut the end short once the handlers are removed.
  static void terminalHungUp() {
    SignalHandlers::requestTermination(SIGHUP);
    sigset_t hangUp;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &hangUp, nullptr);
  }

  static inline Devices* active = nullptr;

  Wakeup wakeup;
  EventLoop loop{wakeup};
  StandardStreamsCapture capture;
  SignalHandlers signals;
  Terminal terminal;
  std::unique_ptr<TerminalDisplay> display;
  TerminalKeyboard keyboard;
  SystemClock systemClock;
  WakingClock clock;
  std::unique_ptr<AudioSpeaker> speaker = makeSpeaker();
  PosixFiles files;
  std::optional<Platform> platform;
};

void RealPlatform::Devices::WakingClock::waitUntil(PitTime deadline) {
  // The speaker's device closes after a silence, so its moment ends a wait
  // too (callers look at their own condition again).
  devices_.systemClock.waitUntil(std::min(deadline, devices_.speaker->closeDeadline()));
  devices_.speaker->closeWhenIdle();
  devices_.afterWake();
}

void RealPlatform::Devices::afterWake() {
  capture.trim();
  const bool redraw = SignalHandlers::takeRedrawRequest();
  const bool resized = SignalHandlers::takeSizeChange();
  if ((redraw || resized) && display) display->redraw();
}

RealPlatform::RealPlatform() = default;

RealPlatform::~RealPlatform() { shutdown(); }

Platform& RealPlatform::platform() {
  if (!devices_ || !devices_->platform) throw std::logic_error("the real platform is used before its init");
  return *devices_->platform;
}

void RealPlatform::init() {
  openMissingStandardDescriptors();
  // The process finds out what standard input and output are before the
  // capture points the terminal ones elsewhere; the process goes down last,
  // writing its words for standard error after the capture has copied out
  // what others wrote.
  stack_.start(process_);
  devices_ = std::make_unique<Devices>();
  Devices& d = *devices_;
  stack_.start(d.capture);
  stack_.start(d.signals);
  stack_.start(d.terminal);
  // The screen goes to standard output when that is the terminal (through
  // the capture's descriptor of it, which only the display holds), else to
  // the controlling terminal if there is one, else only into memory.
  const int screenFd = process_.stdoutIsConsole() ? d.capture.terminalOutput() : d.terminal.fd();
  d.display = std::make_unique<TerminalDisplay>(screenFd);
  if (screenFd >= 0) {
    // The signal paths leave the terminal as the display would: its leave
    // bytes follow every present.
    const int entry = Terminal::registerChangingLeaveBytes(screenFd, TerminalDisplay::restoreBytes());
    d.display->onLeaveBytesChange([entry](std::string_view leave) { Terminal::updateLeaveBytes(entry, leave); });
  }
  stack_.start(*d.display);
  stack_.start(d.keyboard);
  stack_.start(*d.speaker);
  stack_.start(d.files);
  d.platform.emplace(Platform{d.clock, d.keyboard, *d.display, *d.speaker, d.files, process_});
}

void RealPlatform::shutdown() {
  if (devices_ && !stack_.empty()) devices_->signals.endBegins();
  // The reverse order: the signal handlers go after the terminal, so that a
  // signal during the shutdown still finds the terminal put back; the
  // capture after them, once nothing of the game writes any more.
  stack_.shutdownAll();
}

bool RealPlatform::waitUntilUsable() {
  TerminalDisplay* display = devices_ ? devices_->display.get() : nullptr;
  if (!display || display->largeEnough()) return true;
  const ScreenCells cells = blankScreenCells(kPlainAttribute);
  display->present({cells, 1, 1, CursorShape::hidden});
  while (!display->largeEnough()) {
    if (process_.terminationRequest() != 0) return false;
    devices_->clock.waitUntil(kForever);
  }
  display->present({cells, 1, 1, CursorShape::hidden});
  return true;
}

}  // namespace torva
