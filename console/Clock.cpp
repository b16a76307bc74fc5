#include "console/Clock.h"

#include "console/FatalErrorReport.h"

namespace torva {
namespace {

// Pauses of this many seconds or more, like those of none, have no limit.
constexpr std::int32_t kUnlimitedSeconds = 131072;

// The tick boundary at or before `t`: boundaries lie at whole multiples of
// the tick period.
PitTime tickFloor(PitTime t) {
  PitTime ticks = t / kTickPeriod;
  if (t % kTickPeriod < 0) --ticks;
  return ticks * kTickPeriod;
}

}  // namespace

Clock::Clock(ClockDevice& clock, KeyInputDevice& keys, FatalErrorReport& report)
    : clock_(clock), keys_(keys), report_(report) {}

float Clock::secondsSinceMidnight() {
  const TimeOfDay time = clock_.timeOfDay();
  const long hundredths =
      ((time.hours * 60L + time.minutes) * 60L + time.seconds) * 100L + time.hundredths;
  // The quotient in double precision is rounded once more to single; for a
  // division that second rounding gives the nearest single to the exact value.
  return static_cast<float>(static_cast<double>(hundredths) / 100.0);
}

void Clock::sleepSeconds(std::int32_t n) {
  const PitTime start = clock_.now();
  const std::uint64_t keyDowns = keys_.keyDownCount();
  PitTime deadline = kForever;
  if (n > 0 && n < kUnlimitedSeconds) {
    // T ticks, n/5 rounded half up; the count starts with the next tick, so
    // the pause ends on the T-th boundary after the call.
    const PitTime ticks = 18LL * n + (n + 2) / 5;
    deadline = tickFloor(start) + ticks * kTickPeriod;
  }
  // A key-down ends the pause; the key itself stays in the buffer.
  while (keys_.keyDownCount() == keyDowns && clock_.now() < deadline) {
    clock_.waitUntil(deadline);
    report_.checkTermination();
  }
}

}  // namespace torva
