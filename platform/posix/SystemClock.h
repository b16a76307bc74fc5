#pragma once
// The clocks of the machine: CLOCK_MONOTONIC counted in PIT periods, the
// local time of day, and the program's one wait, which is the event loop's.

#include <ctime>
#include <optional>

#include "platform/interface/Clock.h"
#include "platform/posix/EventLoop.h"
#include "platform/posix/Wakeup.h"

namespace torva {

class SystemClock : public ClockDevice {
 public:
  // Waits through `loop`, with every input source of the program.
  explicit SystemClock(EventLoop& loop) : loop_(loop) {}
  // Waits through a loop of its own that has no sources: only the deadline
  // and the wake-up end a wait (for devices used without a keyboard).
  explicit SystemClock(Wakeup& wakeup) : ownLoop_(std::in_place, wakeup), loop_(*ownLoop_) {}
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  std::string_view name() const override { return "clock"; }
  // CLOCK_MONOTONIC in periods of 1193180 Hz, rounded down.
  PitTime now() override { return EventLoop::now(); }
  // localtime_r of the wall clock, with hundredths rounded down.
  TimeOfDay timeOfDay() override;
  // The event loop's wait: until the first moment now() reaches `deadline`
  // (kForever: no limit), or until an input source has something, the
  // wake-up is notified or a signal arrives.
  void waitUntil(PitTime deadline) override { loop_.waitUntil(deadline); }

  // CLOCK_MONOTONIC in nanoseconds.
  static std::int64_t monotonicNanoseconds();
  // The conversions, exposed for the tests.
  static PitTime pitFromTimespec(const timespec& t);
  // The earliest moment whose PitTime is `t` (rounded up to a nanosecond).
  static timespec timespecFromPit(PitTime t);

 private:
  std::optional<EventLoop> ownLoop_;
  EventLoop& loop_;
};

}  // namespace torva
