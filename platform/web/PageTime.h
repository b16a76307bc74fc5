#pragma once
// The page's clock (performance.now(), milliseconds) and PIT time.

#include <cmath>
#include <limits>

#include "platform/interface/Time.h"

namespace torva {

inline constexpr double kPageMillisecondsPerSecond = 1000.0;

inline PitTime pitFromPageMilliseconds(double ms) {
  return static_cast<PitTime>(std::floor(ms * (static_cast<double>(kPitClockHz) / kPageMillisecondsPerSecond)));
}

// The page-clock moment of a PIT moment. A wait that ends a hair early is
// only followed by another, since callers test their condition again.
inline double pageMillisecondsFromPit(PitTime t) {
  if (t == kForever) return std::numeric_limits<double>::infinity();
  return static_cast<double>(t) * kPageMillisecondsPerSecond / static_cast<double>(kPitClockHz);
}

}  // namespace torva
