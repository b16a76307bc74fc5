#include "platform/real/SystemClock.h"

#include <poll.h>

#include <cerrno>

namespace torva {
namespace {
constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr std::int64_t kFinalStretch = 200000;  // ns
constexpr std::int64_t kSlackMargin = 60000;    // ns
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

PitTime SystemClock::now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return pitFromTimespec(t);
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

void SystemClock::waitUntil(PitTime deadline) {
  pollfd p{wakeup_.fd(), POLLIN, 0};
  if (deadline == kForever) {
    ::ppoll(&p, 1, nullptr, nullptr);
  } else {
    const timespec end = timespecFromPit(deadline);
    for (;;) {
      timespec t{};
      ::clock_gettime(CLOCK_MONOTONIC, &t);
      std::int64_t left = (static_cast<std::int64_t>(end.tv_sec) - t.tv_sec) * kNanosPerSecond +
                          (end.tv_nsec - t.tv_nsec);
      if (left <= 0) break;
      // The kernel may let a poll sleep past its timeout by about 0.1 % of
      // it (3 ms for 3 s) plus the timer slack (50 us): aim short by more
      // than that, then wait the small rest, which has only a tiny slack.
      if (left > kFinalStretch) left -= left / 512 + kSlackMargin;
      const timespec timeout{static_cast<time_t>(left / kNanosPerSecond),
                             static_cast<long>(left % kNanosPerSecond)};
      const int r = ::ppoll(&p, 1, &timeout, nullptr);
      // Woken, or a signal: the caller looks at its condition again.
      if (r != 0) break;
      // Timed out: measure again; what is left is waited for next.
    }
  }
  if (p.revents & POLLIN) wakeup_.drain();
}

}  // namespace torva
