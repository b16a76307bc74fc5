#pragma once
// The machine's monotonic clock with plain sleeps: real time for the sound
// service over the real speaker, without the terminal's wake-ups.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/interface/Clock.h"

namespace torva {

class MonotonicClock : public ClockDevice {
 public:
  std::string_view name() const override { return "monotonic clock"; }
  PitTime now() override {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<PitTime>(t.tv_sec) * kPitClockHz +
           static_cast<PitTime>(t.tv_nsec) * kPitClockHz / 1'000'000'000;
  }
  TimeOfDay timeOfDay() override { return {}; }
  // Sleeps at most 50 ms at a time, so that a wait with a far deadline
  // still lets its caller look again.
  void waitUntil(PitTime deadline) override {
    const PitTime left = deadline - now();
    if (left <= 0) return;
    const std::int64_t nanoseconds = left * 1'000'000'000 / kPitClockHz + 1;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::int64_t>(nanoseconds, 50'000'000)));
  }
};

}  // namespace torva
