#include "platform/posix/SystemClock.h"

namespace torva {

std::int64_t SystemClock::monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

PitTime SystemClock::pitFromTimespec(const timespec& t) {
  return static_cast<PitTime>(t.tv_sec) * kPitClockHz + pitFromNanoseconds(t.tv_nsec);
}

timespec SystemClock::timespecFromPit(PitTime t) {
  const std::int64_t ns = nanosecondsFromPit(t);
  return {static_cast<time_t>(ns / kNanosPerSecond), static_cast<long>(ns % kNanosPerSecond)};
}

TimeOfDay SystemClock::timeOfDay() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  tm local{};
  const time_t seconds = t.tv_sec;
  ::localtime_r(&seconds, &local);
  TimeOfDay result;
  result.hours = local.tm_hour;
  result.minutes = local.tm_min;
  // A leap second shows as the last second of its minute.
  result.seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
  result.hundredths = static_cast<int>(t.tv_nsec / 10000000);
  return result;
}

}  // namespace torva
