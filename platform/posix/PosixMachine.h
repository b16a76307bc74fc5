#pragma once
// The machine of a POSIX system, with one front end for its screen and
// keyboard (the terminal, or a window of its own). It owns what every front
// end shares: the event loop and its wake-up, the signal handlers, the
// clock with what happens at every wake, the process, the files, the
// captured standard streams, a redirected standard input, and the speaker.
//
// It holds no device until init brings them up, in one order: the process,
// the capture (for a front end that wants it), the signal handlers, the
// front end's devices, the redirected input, the speaker, the files;
// shutdown takes them down in the reverse order, on every way out. From
// the start of the shutdown on, signals from outside no longer change the
// exit status.
//
// Only one machine may be initialised at a time: the signal handlers find
// it through one static pointer.

#include <memory>

#include "platform/interface/Machine.h"
#include "platform/posix/DriverStack.h"
#include "platform/posix/FrontEnd.h"
#include "platform/posix/PosixProcess.h"

namespace torva {

class PosixMachine final : public Machine {
 public:
  explicit PosixMachine(std::unique_ptr<FrontEnd> frontEnd);
  ~PosixMachine() override;
  PosixMachine(const PosixMachine&) = delete;
  PosixMachine& operator=(const PosixMachine&) = delete;

  // Brings every device up. A device that cannot start throws a
  // std::runtime_error that names it (std::bad_alloc, and a front end that
  // cannot be had, as they are).
  void init() override;
  // Takes every device down that init brought up; safe to call twice.
  void shutdown() override;
  Platform& platform() override;
  ProcessDevice& processDevice() override { return process_; }
  bool waitUntilUsable() override;
  void holdLastScreen() override;

 private:
  // Standard streams by the front end's rule of what is the console.
  class FrontEndProcess final : public PosixProcess {
   public:
    explicit FrontEndProcess(const FrontEnd& frontEnd) : frontEnd_(frontEnd) {}
    void init() override;
    bool stdinIsConsole() const override { return stdinConsole_; }
    bool stdoutIsConsole() const override { return stdoutConsole_; }

   private:
    const FrontEnd& frontEnd_;
    bool stdinConsole_ = false;
    bool stdoutConsole_ = false;
  };

  struct Devices;

  static void hookBreak();
  static void hookWake();
  static void hookRelease();
  static void hookResume();
  static void hookEmergency();
  static bool hookInBackground();
  static inline PosixMachine* active_ = nullptr;

  std::unique_ptr<FrontEnd> frontEnd_;
  FrontEndProcess process_;
  std::unique_ptr<Devices> devices_;
  DriverStack stack_;
};

}  // namespace torva
