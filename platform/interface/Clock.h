#pragma once
// The clocks: a monotonic clock for pauses and steps, the local time of day,
// and the one way the program waits.

#include "platform/interface/Driver.h"
#include "platform/interface/Time.h"

namespace torva {

struct TimeOfDay {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;
};

class ClockDevice : public Driver {
 public:
  // Monotonic time since an arbitrary start; never jumps with the wall clock.
  virtual PitTime now() = 0;
  // The local time of day.
  virtual TimeOfDay timeOfDay() = 0;
  // The program's one wait. Sleeps until `deadline` (on the monotonic clock)
  // or until an input event wakes the program: a key, a key-down,
  // Ctrl+Break, a signal, a change of the terminal; what arrives is taken
  // into the keyboard's buffer meanwhile. Callers test their own condition
  // again after it returns.
  virtual void waitUntil(PitTime deadline) = 0;
};

}  // namespace torva
