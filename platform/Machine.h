#pragma once
// A whole machine for one run of the program: its devices, brought up in
// one order before the game and taken down in the reverse order after the
// end, on every way out.

#include "platform/Platform.h"
#include "platform/Process.h"

namespace torva {

class Machine {
 public:
  virtual ~Machine() = default;

  // Brings every device up. Throws when one cannot start (std::bad_alloc
  // when memory runs out, a std::exception naming the device otherwise).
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
};

}  // namespace torva
