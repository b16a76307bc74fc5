/*
 * Reads the monotonic and wall clocks and converts between timespec and PIT periods.
 */
#include "platform/posix/SystemClock.h"

#include "platform/pc/LocalTimeOfDay.h"

namespace torva {

std::int64_t SystemClock::monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

PitTime SystemClock::pitFromTimespec(const timespec& t) {
  // Whole seconds convert exactly, so only the part below a second is rounded.
  return static_cast<PitTime>(t.tv_sec) * kPitClockHz + pitFromNanoseconds(t.tv_nsec);
}

timespec SystemClock::timespecFromPit(PitTime t) {
  const std::int64_t ns = nanosecondsFromPit(t);
  // Expects t not negative: a negative remainder is no valid tv_nsec.
  return {static_cast<time_t>(ns / kNanosPerSecond), static_cast<long>(ns % kNanosPerSecond)};
}

TimeOfDay SystemClock::timeOfDay() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  // Hundredths are cut, not rounded: 987654321 ns gives 98.
  return localTimeOfDay(t.tv_sec, static_cast<int>(t.tv_nsec / 10000000));
}

}  // namespace torva
