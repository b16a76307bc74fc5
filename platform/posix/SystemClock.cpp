#include "platform/posix/SystemClock.h"

namespace torva {
namespace {
constexpr std::int64_t kNanosPerSecond = 1000000000;
}

PitTime SystemClock::pitFromTimespec(const timespec& t) {
  // Seconds and nanoseconds apart, so the product cannot overflow.
  return static_cast<PitTime>(t.tv_sec) * kPitClockHz +
         static_cast<PitTime>(t.tv_nsec) * kPitClockHz / kNanosPerSecond;
}

timespec SystemClock::timespecFromPit(PitTime t) {
  timespec result{};
  result.tv_sec = static_cast<time_t>(t / kPitClockHz);
  const std::int64_t rest = t % kPitClockHz;
  result.tv_nsec = static_cast<long>((rest * kNanosPerSecond + kPitClockHz - 1) / kPitClockHz);
  return result;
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
