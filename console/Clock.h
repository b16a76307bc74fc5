#pragma once
// The clock service: the time of day as a real, and the pause that a key
// press ends early.

#include <cstdint>

#include "platform/interface/Clock.h"
#include "platform/interface/KeyInput.h"

namespace torva {

class FatalErrorReport;

class Clock {
 public:
  // A key-down on `keys` ends a pause.
  Clock(ClockDevice& clock, KeyInputDevice& keys, FatalErrorReport& report);

  float secondsSinceMidnight();
  // A pause of T = 18n + round(n/5) timer ticks, ended at once by a key-down;
  // no limit for n <= 0 or n >= 131072.
  void sleepSeconds(std::int32_t n);

 private:
  ClockDevice& clock_;
  KeyInputDevice& keys_;
  FatalErrorReport& report_;
};

}  // namespace torva
