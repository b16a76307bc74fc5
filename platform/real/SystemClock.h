#pragma once
// The clocks of the machine: CLOCK_MONOTONIC counted in PIT periods, the
// local time of day, and a wait that ends at a deadline or at a Wakeup.

#include "platform/Clock.h"
#include "platform/real/Wakeup.h"

#include <ctime>

namespace torva {

class SystemClock : public ClockDevice {
 public:
  explicit SystemClock(Wakeup& wakeup) : wakeup_(wakeup) {}

  std::string_view name() const override { return "clock"; }
  // CLOCK_MONOTONIC in periods of 1193180 Hz, rounded down.
  PitTime now() override;
  // localtime_r of the wall clock, with hundredths rounded down.
  TimeOfDay timeOfDay() override;
  // Sleeps in ppoll on the Wakeup until the first moment now() reaches
  // `deadline` (kForever: no limit), or until the Wakeup is notified or a
  // signal arrives. Drains the Wakeup before it returns. Never spins: a
  // long wait ends in two or three sleeps of shrinking length so that the
  // kernel's timeout slack does not make it late.
  void waitUntil(PitTime deadline) override;

  // The conversions, exposed for the tests.
  static PitTime pitFromTimespec(const timespec& t);
  // The earliest moment whose PitTime is `t` (rounded up to a nanosecond).
  static timespec timespecFromPit(PitTime t);

 private:
  Wakeup& wakeup_;
};

}  // namespace torva
