#pragma once
// Virtual time for tests: it stands still while the program computes and
// jumps straight to the next event when the program waits, so a whole run
// with its pauses and tunes takes milliseconds.

#include <stdexcept>
#include <vector>

#include "platform/interface/Clock.h"

namespace torva {

// Something that happens at a virtual time: a scripted key, a player step.
class VirtualEventSource {
 public:
  virtual ~VirtualEventSource() = default;
  // The time of the next event, or kForever. Asked when the program waits.
  virtual PitTime nextEventTime(PitTime now) = 0;
  virtual void fire(PitTime now) = 0;
};

// The program waits for ever and nothing is scripted to happen: a test that
// would hang on a real machine fails with this instead.
struct VirtualStall : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class VirtualClock : public ClockDevice {
 public:
  std::string_view name() const override { return "virtual clock"; }
  PitTime now() override { return now_; }
  TimeOfDay timeOfDay() override;
  void waitUntil(PitTime deadline) override;

  void addSource(VirtualEventSource& source) { sources_.push_back(&source); }
  // Runs every event due up to `time`, in order, and stops the clock there.
  void advanceTo(PitTime time);
  // The time of day at virtual time 0, in hundredths of a second.
  void setTimeOfDay(TimeOfDay start);
  // How many times the program has waited.
  long waits() const { return waits_; }

 private:
  PitTime nextEvent();

  std::vector<VirtualEventSource*> sources_;
  PitTime now_ = 0;
  PitTime lastEvent_ = 0;
  long startHundredths_ = 12L * 3600 * 100;
  long waits_ = 0;
};

}  // namespace torva
