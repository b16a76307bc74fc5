#pragma once
// Time as the PC counts it: periods of the timer's 1193180 Hz input clock.
// A system timer tick (about 18.2065 a second) and a sound player step
// (about 582.6 a second) are whole numbers of these periods, so every
// boundary the console services wait for is exact.

#include <cstdint>
#include <limits>

namespace torva {

using PitTime = std::int64_t;

inline constexpr std::int64_t kPitClockHz = 1193180;
inline constexpr PitTime kTickPeriod = 65536;  // one system timer tick
inline constexpr PitTime kStepPeriod = 2048;   // one sound player step
inline constexpr PitTime kForever = std::numeric_limits<PitTime>::max();

// Whole milliseconds as PitTime, rounded up so a wait is never shorter.
constexpr PitTime pitFromMilliseconds(std::int64_t ms) {
  return (ms * kPitClockHz + 999) / 1000;
}

constexpr double secondsFromPit(PitTime t) { return static_cast<double>(t) / kPitClockHz; }

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Nanoseconds (0 or more) as PitTime, rounded down; seconds and the rest
// apart, so that neither product can overflow.
constexpr PitTime pitFromNanoseconds(std::int64_t ns) {
  return ns / kNanosPerSecond * kPitClockHz + ns % kNanosPerSecond * kPitClockHz / kNanosPerSecond;
}

// The first nanosecond whose PitTime is `t` (0 or more).
constexpr std::int64_t nanosecondsFromPit(PitTime t) {
  return t / kPitClockHz * kNanosPerSecond + (t % kPitClockHz * kNanosPerSecond + kPitClockHz - 1) / kPitClockHz;
}

}  // namespace torva
