/*
 * Moves time only by waits and explicit advances, firing the sources' events on the way. waitUntil
 * picks the nearer of the deadline and the next event, and advanceTo asks every source again after
 * each event, since firing one can bring on another.
 */
#include "platform/virtual/VirtualClock.h"

#include <algorithm>

namespace torva {
namespace {

// A wait with a deadline may pass without events, but a program that keeps
// waiting this long with nothing scripted is stuck.
constexpr PitTime kIdleLimit = 24LL * 3600 * kPitClockHz;

}  // namespace

TimeOfDay VirtualClock::timeOfDay() {
  const long day = 24L * 3600 * 100;
  // From the default noon, 90 seconds on gives 4320000 + 9000 = 4329000, which splits into
  // 12:01:30.00; the remainder wraps at midnight.
  const long hundredths = (startHundredths_ + static_cast<long>(now_ * 100 / kPitClockHz)) % day;
  return {static_cast<int>(hundredths / 360000), static_cast<int>(hundredths / 6000 % 60),
          static_cast<int>(hundredths / 100 % 60), static_cast<int>(hundredths % 100)};
}

void VirtualClock::setTimeOfDay(TimeOfDay start) {
  startHundredths_ =
      ((start.hours * 60L + start.minutes) * 60L + start.seconds) * 100L + start.hundredths;
}

PitTime VirtualClock::nextEvent() {
  PitTime next = kForever;
  for (auto* source : sources_) next = std::min(next, source->nextEventTime(now_));
  return next;
}

void VirtualClock::advanceTo(PitTime time) {
  for (;;) {
    VirtualEventSource* due = nullptr;
    PitTime at = kForever;
    for (auto* source : sources_) {
      const PitTime t = source->nextEventTime(now_);
      // On a tie the source added first goes first.
      if (t < at) {
        at = t;
        due = source;
      }
    }
    if (due == nullptr || at > time) break;
    now_ = std::max(now_, at);
    lastEvent_ = now_;
    due->fire(now_);
  }
  now_ = std::max(now_, time);
}

void VirtualClock::waitUntil(PitTime deadline) {
  ++waits_;
  const PitTime next = nextEvent();
  const PitTime target = std::min(deadline, next);
  if (target == kForever) {
    throw VirtualStall("the program waits for ever and nothing more is scripted");
  }
  // Measured from the last event, not from this wait, so a loop of short waits reaches the limit
  // as well.
  if (next == kForever && target - lastEvent_ > kIdleLimit) {
    throw VirtualStall("the program keeps waiting and nothing more is scripted");
  }
  advanceTo(std::max(target, now_));
}

}  // namespace torva
