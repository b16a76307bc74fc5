#pragma once
// The real machine: the user's terminal for the screen and keyboard, the
// system's clocks, the audio device for the speaker, POSIX files, and the
// process with its signals. It holds no device until init brings them up,
// in one order; shutdown takes them down in the reverse order, on every way
// out.

#include <memory>

#include "platform/interface/Machine.h"
#include "platform/posix/DriverStack.h"
#include "platform/posix/PosixProcess.h"

namespace torva {

class RealPlatform : public Machine {
 public:
  RealPlatform();
  ~RealPlatform() override;
  RealPlatform(const RealPlatform&) = delete;
  RealPlatform& operator=(const RealPlatform&) = delete;

  // Brings every device up. A device that cannot start throws a
  // std::runtime_error that names it (std::bad_alloc as it is).
  void init() override;
  // Takes every device down that init brought up; safe to call twice. From
  // its start on, signals from outside no longer change the exit status.
  void shutdown() override;
  Platform& platform() override;
  ProcessDevice& processDevice() override { return process_; }
  // While the terminal is smaller than 80x25, shows what size is needed and
  // waits. False when a signal asked the program to stop meanwhile.
  bool waitUntilUsable() override;

 private:
  struct Devices;

  PosixProcess process_;
  std::unique_ptr<Devices> devices_;
  DriverStack stack_;
};

}  // namespace torva
