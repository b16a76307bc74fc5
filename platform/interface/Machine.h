#pragma once
// A whole machine for one run of the program: its devices, brought up in
// one order before the game and taken down in the reverse order after the
// end, on every way out.

#include <stdexcept>
#include <string>

#include "platform/interface/Platform.h"
#include "platform/interface/Process.h"

namespace torva {

// The machine that was asked for cannot be had at all (a window with no
// display to open it on): there is no game and no report of its own, only
// one line on standard error and an exit status of the machine's.
class MachineUnavailable : public std::runtime_error {
 public:
  // `line`: what standard error shows, without its line end.
  MachineUnavailable(const std::string& line, int status) : std::runtime_error(line), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

class Machine {
 public:
  virtual ~Machine() = default;

  // Brings every device up. Throws when one cannot start (std::bad_alloc
  // when memory runs out, MachineUnavailable when the machine cannot be had
  // at all, a std::exception naming the device otherwise).
  virtual void init() = 0;
  // Takes down what init brought up, in the reverse order. Safe to call
  // twice, and after an init that failed part of the way.
  virtual void shutdown() = 0;
  // The devices, once init has brought them up.
  virtual Platform& platform() = 0;
  // The process, from construction on: a failed start-up is reported
  // through it.
  virtual ProcessDevice& processDevice() = 0;
  // Before the game: waits while the devices cannot show it (a terminal
  // too small). False when a signal asked the program to stop meanwhile.
  virtual bool waitUntilUsable() { return true; }
  // After the end sequence, when it asked for no key: a machine whose screen
  // goes with the program (a window) keeps showing the last screen until
  // the player is done with it. A terminal keeps it in its scrollback.
  virtual void holdLastScreen() {}
};

}  // namespace torva
