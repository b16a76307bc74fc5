#pragma once
// What a player meets of the POSIX machine: its screen and its keyboard (a
// terminal, or a window of its own), and what these do at the machine's
// moments. The machine (PosixMachine) owns what every front end shares: the
// event loop and its wake-up, the signals, the clock, the process, the
// files, the captured standard streams and the speaker. It hands the front
// end the shared services when it starts it, and asks it for its devices.

#include <memory>
#include <string_view>

#include "platform/interface/Clock.h"
#include "platform/interface/Display.h"
#include "platform/interface/KeyInput.h"
#include "platform/interface/Process.h"
#include "platform/posix/DriverStack.h"
#include "platform/posix/EventLoop.h"

namespace torva {

class SdlLibrary;
class StandardStreamsCapture;

// What the machine lends a front end while it runs.
struct FrontEndServices {
  EventLoop& loop;
  // The machine's clock: its waits are the program's one wait.
  ClockDevice& clock;
  // Whether standard input and output are the console, by the front end's
  // own rule, and what goes to standard error at the end.
  ProcessDevice& process;
  // Where a terminal's screen is written while the streams are captured.
  const StandardStreamsCapture& capture;
};

// A front end's screen or keyboard has gone (the terminal hung up, the
// window was closed, its display connection lost): the program ends as a
// hang-up of its terminal ends it, also where SIGHUP is ignored. A SIGHUP
// that follows says nothing new and is held back. Async-signal-safe.
void requestHangUp() noexcept;

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Whether the standard stream on `fd` is the console, not redirected,
  // for this front end (found once, at start).
  virtual bool isConsole(int fd) const = 0;
  // Whether standard output and error, where they are the terminal, are
  // kept aside while the front end shows the game there.
  virtual bool capturesStandardStreams() const { return false; }

  // Brings the front end's devices up in their order onto `stack`, where
  // the machine takes them down with the rest, in the reverse order. A
  // front end that cannot be had throws MachineUnavailable.
  virtual void start(const FrontEndServices& services, DriverStack& stack) = 0;
  virtual DisplayDevice& display() = 0;
  // The keyboard a player types on. While standard input is redirected
  // (the machine then reads the key presses from it) it types nothing and
  // only counts key-downs and takes the break.
  virtual KeyInputDevice& keyboard() = 0;
  // An SDL the front end has loaded already, for the speaker to play on;
  // null when it has none.
  virtual std::shared_ptr<SdlLibrary> loadedSdl() const { return nullptr; }

  // A moment at which the front end has something to do by itself (a
  // resize drawn once it has settled), or kForever: the program's waits end
  // there too. Before every wait the machine flushes the display.
  virtual PitTime nextWake() const { return kForever; }
  // After every wake of the program's wait: `continued` after the process
  // was stopped and continued, `resized` after a change of the terminal's
  // size.
  virtual void afterWake(bool continued, bool resized) = 0;
  // Before the game: waits while the front end cannot show it. False when
  // the program was asked to stop meanwhile.
  virtual bool waitUntilUsable(ClockDevice&) { return true; }
  // After an end that asked for no key: keeps the last screen where it
  // would go with the program.
  virtual void holdLastScreen(ClockDevice&) {}

  // The signal paths; async-signal-safe. The break key arrived as SIGINT.
  virtual void breakFromSignal() noexcept = 0;
  // Before a stop: the terminal as the shell had it.
  virtual void releaseForStop() noexcept {}
  // After a continue: the front end's terminal set up again.
  virtual void resumeAfterContinue() noexcept {}
  // A crash: the terminal put back, once.
  virtual void emergencyRestore() noexcept {}
  // Whether the game is a background job of the front end's terminal (it
  // must then not take the terminal over).
  virtual bool inBackground() noexcept { return false; }
};

}  // namespace torva
