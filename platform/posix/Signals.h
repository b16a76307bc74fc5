#pragma once
// The signal handlers of the real platform. They do only what a signal
// handler may: set atomic flags and call the hooks below, which the devices
// provide and which must themselves be async-signal-safe (atomics, write(2)
// to a wake-up pipe or eventfd, tcsetattr). Everything else happens on the
// main thread when the wake hook has woken it.
//
//   SIGINT                    the break key: breakKey, then wake
//   SIGTERM, SIGHUP, SIGQUIT  a termination request (the first one is kept),
//                             then wake
//   SIGTSTP, SIGTTIN, SIGTTOU releaseTerminal, then the process stops for
//                             real; on return the handler is put back. A
//                             stop the kernel drops (an orphaned process
//                             group) resumeTerminal at once, a redraw
//                             request, then wake
//   SIGCONT                   in the background: releaseTerminal and a stop
//                             (SIGTTIN) until in the foreground again; then
//                             resumeTerminal, a redraw request, then wake
//   SIGWINCH                  a size change, then wake
//   every other signal whose   emergencyRestore (once), then the signal's
//   default action ends the    default action, so the exit status still
//   process: SIGSEGV, SIGBUS,  tells which signal it was
//   SIGFPE, SIGILL, SIGTRAP,
//   SIGSYS, SIGABRT, SIGUSR1,
//   SIGUSR2, SIGALRM, SIGVTALRM,
//   SIGPROF, SIGXCPU, SIGXFSZ,
//   SIGSTKFLT, SIGPWR, SIGIO,
//   the real-time signals
//   std::terminate            emergencyRestore (once), then abort
//   SIGPIPE                   ignored: a closed standard output is an error
//                             of the write, not the end of the program
//
// Once the end has begun (endBegins), whatever would end the program from
// outside is ignored, also after shutdown: the fault handlers stay, and let a
// fault that another process sends (kill -SEGV, kill -ABRT) pass unheeded.
//
// A signal that would end the program and was ignored when it started
// (SIGINT and SIGQUIT in a background job, SIGHUP under nohup) stays
// ignored, faults aside; a real-time signal that already has a handler
// keeps it. The handlers are installed without SA_RESTART, so a blocking
// call of the main thread returns EINTR and its wait wakes.

#include <atomic>

#include "platform/interface/Driver.h"

namespace torva {

struct SignalHooks {
  void (*breakKey)() = nullptr;          // sets the keyboard's break mark
  void (*wake)() = nullptr;              // wakes the main thread's wait
  void (*releaseTerminal)() = nullptr;   // before a stop: the terminal as the shell had it
  void (*resumeTerminal)() = nullptr;    // after a continue: the terminal set up again
  void (*emergencyRestore)() = nullptr;  // a crash: the terminal put back, run once
  bool (*inBackground)() = nullptr;      // whether the process is a background job of the terminal
};

class SignalHandlers : public Driver {
 public:
  explicit SignalHandlers(SignalHooks hooks) : hooks_(hooks) {}
  ~SignalHandlers() override { shutdown(); }
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

  std::string_view name() const override { return "signal handlers"; }
  // Installs the handlers; throws std::system_error when the system refuses,
  // std::logic_error when another set is installed already.
  void init() override;
  // Puts back every disposition, the signal stack and the terminate handler
  // as they were before init (but see endBegins: what it ignores stays
  // ignored, and the faults keep their handler).
  void shutdown() override;
  // The end sequence has begun: from now on the signals that would end the
  // program from outside (Ctrl+C and Ctrl+\ once the terminal's modes are
  // back, kill) are ignored, also after shutdown, so that the program's own
  // exit status stands.
  void endBegins();
  bool installed() const { return installed_; }

  // The signal that asked the program to stop, or 0.
  static int terminationRequest();
  // Asks the program to stop as `signalNumber` does, unless a request came
  // first (for a hang-up seen on the terminal itself). Async-signal-safe.
  static void requestTermination(int signalNumber);
  // Whether the screen must be drawn again in full (after a continue);
  // clears the request.
  static bool takeRedrawRequest();
  // Whether the terminal's size has changed since the last call; clears it.
  static bool takeSizeChange();
  // Forgets the flags (for a new run in the same process).
  static void resetFlags();

 private:
  SignalHooks hooks_;
  bool installed_ = false;
};

// Blocks the asynchronous signals above in the calling thread, so that they
// are delivered to the main thread only. Every background thread calls it
// first; faults stay with the thread that causes them.
void blockSignalsInThisThread();

}  // namespace torva
