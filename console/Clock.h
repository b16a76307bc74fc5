#pragma once
// The clock service: the time of day as a real, and the pause that a key
// press ends early.

#include <cstdint>

#include "platform/Platform.h"

namespace torva {

class FatalErrorReport;

class Clock {
 public:
  Clock(Platform& platform, FatalErrorReport& report);

  float secondsSinceMidnight();
  // A pause of T = 18n + round(n/5) timer ticks, ended at once by a key-down;
  // no limit for n <= 0 or n >= 131072.
  void sleepSeconds(std::int32_t n);

 private:
  Platform& platform_;
  FatalErrorReport& report_;
};

}  // namespace torva
